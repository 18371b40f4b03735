# The page's files and the program icon, turned into sources of hub_core at build time by tools of
# our own (built first, run on the build machine).
add_executable(hub-asset-gen tools/asset_gen/asset_gen.cpp)
target_link_libraries(hub-asset-gen PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)
find_package(ZLIB REQUIRED)
add_executable(hub-icon-gen tools/icon_gen/icon_gen.cpp)
target_link_libraries(hub-icon-gen PRIVATE ZLIB::ZLIB)

set(HUB_GENERATED "${CMAKE_CURRENT_BINARY_DIR}/generated")
set(HUB_PAGE_INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/src/context/page_interface.js")
file(GLOB_RECURSE HUB_UI_FILES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/ui/*")

add_custom_command(
  OUTPUT "${HUB_GENERATED}/assets.cpp" "${HUB_GENERATED}/assets.bin"
  COMMAND hub-asset-gen --ui "${CMAKE_CURRENT_SOURCE_DIR}/ui" --script "${HUB_PAGE_INTERFACE}"
          --cpp "${HUB_GENERATED}/assets.cpp" --blob "${HUB_GENERATED}/assets.bin"
  DEPENDS hub-asset-gen ${HUB_UI_FILES} "${HUB_PAGE_INTERFACE}"
  COMMENT "Embedding the page files"
  VERBATIM)
add_custom_command(
  OUTPUT "${HUB_GENERATED}/icons.cpp"
  COMMAND hub-icon-gen --cpp "${HUB_GENERATED}/icons.cpp"
  DEPENDS hub-icon-gen
  COMMENT "Drawing the program icon"
  VERBATIM)
set_source_files_properties("${HUB_GENERATED}/assets.cpp" PROPERTIES OBJECT_DEPENDS "${HUB_GENERATED}/assets.bin")
target_sources(hub_core PRIVATE "${HUB_GENERATED}/assets.cpp" "${HUB_GENERATED}/icons.cpp")
