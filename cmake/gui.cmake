# The desktop program: the GTK 3 + WebKitGTK 4.1 front end around the core library.
if(NOT HUB_BUILD_GUI)
  return()
endif()

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

file(GLOB_RECURSE HUB_GUI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/desktop/*.cpp)
add_library(hub_gtk STATIC ${HUB_GUI_SOURCES})
target_link_libraries(hub_gtk PUBLIC hub_core PkgConfig::GTK3 PkgConfig::WEBKIT)

add_executable(skarnel-hub src/main.cpp)
target_link_libraries(skarnel-hub PRIVATE hub_gtk)
install(TARGETS skarnel-hub RUNTIME DESTINATION bin)
