# The desktop program: the GTK 3 + WebKitGTK 4.1 front end, the top layer.
if(NOT HUB_BUILD_GUI)
  return()
endif()

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

hub_layer(desktop BELOW shell LINKS PkgConfig::GTK3 PkgConfig::WEBKIT HEADERS <gtk/gtk.h> <webkit2/webkit2.h>)

add_executable(skarnel-hub src/main.cpp)
target_link_libraries(skarnel-hub PRIVATE hub_desktop)
install(TARGETS skarnel-hub RUNTIME DESTINATION bin)
