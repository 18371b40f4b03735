# The page's files and the program icon, turned into sources of hub_context at build time by tools of
# our own (built first, run on the build machine).
add_executable(hub-asset-gen tools/asset_gen/asset_gen.cpp)
target_link_libraries(hub-asset-gen PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)
find_package(ZLIB REQUIRED)
add_executable(hub-icon-gen tools/icon_gen/icon_gen.cpp)
target_link_libraries(hub-icon-gen PRIVATE ZLIB::ZLIB)

set(HUB_GENERATED "${CMAKE_CURRENT_BINARY_DIR}/generated")
set(HUB_PAGE_INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/src/context/page_interface.js")
file(GLOB_RECURSE HUB_UI_FILES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/ui/*")

# The font comes from the npm package geist, pinned in tools/page/package-lock.json and installed
# into the build folder.
find_program(HUB_NPM_PROGRAM npm REQUIRED)
set(HUB_PAGE_NPM "${CMAKE_CURRENT_BINARY_DIR}/page-npm")
set(HUB_PAGE_NPM_STAMP "${HUB_PAGE_NPM}/installed.stamp")
add_custom_command(
  OUTPUT "${HUB_PAGE_NPM_STAMP}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${HUB_PAGE_NPM}"
  COMMAND "${CMAKE_COMMAND}" -E copy "${CMAKE_CURRENT_SOURCE_DIR}/tools/page/package.json"
          "${CMAKE_CURRENT_SOURCE_DIR}/tools/page/package-lock.json" "${CMAKE_CURRENT_SOURCE_DIR}/tools/page/.npmrc"
          "${HUB_PAGE_NPM}"
  COMMAND "${HUB_NPM_PROGRAM}" ci --prefer-offline --no-audit --no-fund --ignore-scripts --silent
  COMMAND "${CMAKE_COMMAND}" -E touch "${HUB_PAGE_NPM_STAMP}"
  WORKING_DIRECTORY "${HUB_PAGE_NPM}"
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tools/page/package.json" "${CMAKE_CURRENT_SOURCE_DIR}/tools/page/package-lock.json"
          "${CMAKE_CURRENT_SOURCE_DIR}/tools/page/.npmrc"
  COMMENT "Installing the page's npm packages"
  VERBATIM)

# The page's files as they are embedded: ui/ with the main script joined, the font and the pictures.
string(JSON HUB_SITE_ORIGIN GET "${HUB_CONFIG_JSON}" site_origin)
set(HUB_PAGE_DIR "${CMAKE_CURRENT_BINARY_DIR}/page")
set(HUB_PAGE_STAMP "${CMAKE_CURRENT_BINARY_DIR}/page.stamp")
add_custom_command(
  OUTPUT "${HUB_PAGE_STAMP}"
  COMMAND "${CMAKE_COMMAND}" -DUI=${CMAKE_CURRENT_SOURCE_DIR}/ui -DFONT=${HUB_PAGE_NPM}/node_modules/geist
          -DICONS=$<TARGET_FILE:hub-icon-gen> -DSITE=${HUB_SITE_ORIGIN} -DOUT=${HUB_PAGE_DIR}
          -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/stage_page.cmake"
  COMMAND "${CMAKE_COMMAND}" -E touch "${HUB_PAGE_STAMP}"
  DEPENDS ${HUB_UI_FILES} "${HUB_PAGE_NPM_STAMP}" hub-icon-gen "${CMAKE_CURRENT_SOURCE_DIR}/cmake/stage_page.cmake"
          "${HUB_CONFIG_FILE}"
  COMMENT "Laying out the page files"
  VERBATIM)

add_custom_command(
  OUTPUT "${HUB_GENERATED}/assets.cpp" "${HUB_GENERATED}/assets.bin"
  COMMAND hub-asset-gen --ui "${HUB_PAGE_DIR}" --script "${HUB_PAGE_INTERFACE}"
          --cpp "${HUB_GENERATED}/assets.cpp" --blob "${HUB_GENERATED}/assets.bin"
  DEPENDS hub-asset-gen "${HUB_PAGE_STAMP}" "${HUB_PAGE_INTERFACE}"
  COMMENT "Embedding the page files"
  VERBATIM)
add_custom_command(
  OUTPUT "${HUB_GENERATED}/icons.cpp"
  COMMAND hub-icon-gen --cpp "${HUB_GENERATED}/icons.cpp"
  DEPENDS hub-icon-gen
  COMMENT "Drawing the program icon"
  VERBATIM)
set_source_files_properties("${HUB_GENERATED}/assets.cpp" PROPERTIES OBJECT_DEPENDS "${HUB_GENERATED}/assets.bin")
target_sources(hub_context PRIVATE "${HUB_GENERATED}/assets.cpp" "${HUB_GENERATED}/icons.cpp")
