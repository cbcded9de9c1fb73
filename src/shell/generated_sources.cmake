# The application manifest (app/) and the page (built from ui/ in the build folder) become
# constant data of velmorin_shell, generated at build time by a small host tool.
set(velmorin_app_dir ${CMAKE_SOURCE_DIR}/app)
set(velmorin_ui_dir ${CMAKE_SOURCE_DIR}/ui)
set(velmorin_generated_dir ${CMAKE_BINARY_DIR}/generated/shell)

add_executable(velmorin_codegen ${velmorin_app_dir}/codegen/codegen.cpp)
target_link_libraries(velmorin_codegen PRIVATE nlohmann_json::nlohmann_json PkgConfig::BROTLI PkgConfig::SODIUM)
# The package-kind marker it rewrites is declared beside the code that reads it.
target_include_directories(velmorin_codegen PRIVATE ${CMAKE_SOURCE_DIR}/src)
velmorin_warnings(velmorin_codegen)
# In the sanitizer build the tool is instrumented too; its exit must not fail on leak reports.
set(velmorin_codegen_run ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:velmorin_codegen>)

file(GLOB velmorin_app_declarations CONFIGURE_DEPENDS
  ${velmorin_app_dir}/*.json ${velmorin_app_dir}/capabilities/*.json)
# Where updates come from: empty in app/manifest.json, set here by whoever publishes releases.
set(VELMORIN_UPDATE_ENDPOINT "" CACHE STRING "HTTPS address of the update document (ending in /latest.json)")
set(VELMORIN_UPDATE_PUBKEY "" CACHE STRING "minisign public key file, Base64-encoded as a whole")
add_custom_command(OUTPUT ${velmorin_generated_dir}/app_manifest_data.cpp
  COMMAND ${velmorin_codegen_run} manifest ${velmorin_app_dir} ${velmorin_generated_dir}/app_manifest_data.cpp
          "${VELMORIN_UPDATE_ENDPOINT}" "${VELMORIN_UPDATE_PUBKEY}"
  DEPENDS velmorin_codegen ${velmorin_app_declarations}
  COMMENT "Generating the application manifest")

# The page: copied into this build folder's stand-in checkout and built there with npm when
# asked and present (see cmake/sync_tree.cmake). Otherwise the table holds whatever that copy's
# dist holds (or nothing: an empty table).
set(velmorin_page_dir ${CMAKE_BINARY_DIR}/checkout/ui)
file(GLOB velmorin_ui_package CONFIGURE_DEPENDS ${velmorin_ui_dir}/package.json)
if(VELMORIN_BUILD_UI AND velmorin_ui_package)
  find_program(VELMORIN_NPM npm REQUIRED)
  file(MAKE_DIRECTORY ${velmorin_page_dir})
  file(GLOB_RECURSE velmorin_ui_sources CONFIGURE_DEPENDS ${velmorin_ui_dir}/src/* ${velmorin_ui_dir}/public/*)
  file(GLOB velmorin_ui_config CONFIGURE_DEPENDS
    ${velmorin_ui_dir}/*.json ${velmorin_ui_dir}/*.html ${velmorin_ui_dir}/*.ts ${velmorin_ui_dir}/*.js)
  set(velmorin_ui_copy ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DMIRROR=${CMAKE_BINARY_DIR}/checkout
    -DPART=ui -P ${CMAKE_SOURCE_DIR}/cmake/sync_tree.cmake)
  set(velmorin_ui_installed ${velmorin_page_dir}/node_modules/.package-lock.json)
  add_custom_command(OUTPUT ${velmorin_ui_installed}
    COMMAND ${velmorin_ui_copy}
    COMMAND ${VELMORIN_NPM} ci --no-audit --no-fund
    DEPENDS ${velmorin_ui_dir}/package.json ${velmorin_ui_dir}/package-lock.json
    WORKING_DIRECTORY ${velmorin_page_dir}
    COMMENT "Installing the page's packages")
  set(velmorin_ui_stamp ${CMAKE_BINARY_DIR}/ui-build.stamp)
  add_custom_command(OUTPUT ${velmorin_ui_stamp}
    COMMAND ${velmorin_ui_copy}
    COMMAND ${VELMORIN_NPM} run build
    COMMAND ${CMAKE_COMMAND} -E touch ${velmorin_ui_stamp}
    DEPENDS ${velmorin_ui_installed} ${velmorin_ui_sources} ${velmorin_ui_config}
    WORKING_DIRECTORY ${velmorin_page_dir}
    COMMENT "Building the page")
  set(velmorin_asset_inputs ${velmorin_ui_stamp})
else()
  file(GLOB_RECURSE velmorin_asset_inputs CONFIGURE_DEPENDS ${velmorin_page_dir}/dist/*)
endif()
add_custom_command(OUTPUT ${velmorin_generated_dir}/embedded_assets_data.cpp
  COMMAND ${velmorin_codegen_run} assets ${velmorin_page_dir}/dist ${velmorin_generated_dir}/embedded_assets_data.cpp
  DEPENDS velmorin_codegen ${velmorin_asset_inputs}
  COMMENT "Compressing the page into the asset table")

target_sources(velmorin_shell PRIVATE
  ${velmorin_generated_dir}/app_manifest_data.cpp ${velmorin_generated_dir}/embedded_assets_data.cpp)
target_link_libraries(velmorin_shell PUBLIC PkgConfig::GLIB)
