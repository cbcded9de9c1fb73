# Installing and the Debian package. The program goes into lib/velmorin with its side programs in
# bin/ beside it, where it looks for them, and a link in bin/ puts it on the PATH. Every file the
# package holds belongs to the component "program"; the CUDA speech engine has one of its own,
# which `cmake --install` installs and the package leaves out: its libraries are not in Debian main.

set(velmorin_program_dir lib/velmorin)
set(velmorin_engine_dir ${CMAKE_BINARY_DIR}/src/bin)
# The engines' names under the target triple, as scripts/install-engines installs them.
set(velmorin_engine_suffix -x86_64-unknown-linux-gnu)
set(VELMORIN_PACKAGE_ENGINES whisper-cli llama-server llama-cli llama-completion)

install(TARGETS velmorin RUNTIME DESTINATION ${velmorin_program_dir} COMPONENT program)
# The About tab opens it from the program's folder.
install(FILES app/THIRD_PARTY_NOTICES.txt DESTINATION ${velmorin_program_dir} COMPONENT program)
# The engines are built after configuring (scripts/install-engines), so each is optional here; the
# package's own check refuses a package without them.
foreach(engine ${VELMORIN_PACKAGE_ENGINES})
  install(PROGRAMS ${velmorin_engine_dir}/${engine}${velmorin_engine_suffix}
    DESTINATION ${velmorin_program_dir}/bin COMPONENT program OPTIONAL)
endforeach()
install(PROGRAMS ${velmorin_engine_dir}/whisper-cuda${velmorin_engine_suffix}
  DESTINATION ${velmorin_program_dir}/bin COMPONENT cuda OPTIONAL)

file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
file(CREATE_LINK ../${velmorin_program_dir}/velmorin ${CMAKE_BINARY_DIR}/package/velmorin SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/package/velmorin DESTINATION bin COMPONENT program)

install(FILES app/velmorin.desktop DESTINATION share/applications COMPONENT program)
install(FILES app/icons/32x32.png DESTINATION share/icons/hicolor/32x32/apps RENAME velmorin.png
  COMPONENT program)
install(FILES app/icons/128x128.png DESTINATION share/icons/hicolor/128x128/apps RENAME velmorin.png
  COMPONENT program)
install(FILES app/icons/128x128@2x.png DESTINATION share/icons/hicolor/256x256/apps RENAME velmorin.png
  COMPONENT program)
install(FILES ui/src/assets/velmorin-mark.svg DESTINATION share/icons/hicolor/scalable/apps RENAME velmorin.svg
  COMPONENT program)
install(FILES app/license.txt DESTINATION share/doc/velmorin RENAME copyright COMPONENT program)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmorin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velmorin Contributors")
set(CPACK_PACKAGE_CONTACT "Velmorin Contributors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velmorin AI Dictation")
set(CPACK_PACKAGE_DESCRIPTION "Hold a shortcut in any application, speak and release: the speech\n\
is turned into text on this computer, optionally rewritten by a local language\n\
model, and pasted into the window in front.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};velmorin;program;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The libraries come from the binaries themselves; the programs it starts are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
# Marks the staged program as the Debian package's and checks what the package must hold.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/mark_package.cmake)
set(CPACK_VELMORIN_CODEGEN ${CMAKE_BINARY_DIR}/src/velmorin_codegen)
set(CPACK_VELMORIN_PROGRAM_DIR ${velmorin_program_dir})
set(CPACK_VELMORIN_ENGINES "${VELMORIN_PACKAGE_ENGINES}")
set(CPACK_VELMORIN_ENGINE_SUFFIX ${velmorin_engine_suffix})
include(CPack)
