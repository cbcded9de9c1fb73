# Runs in CPack once the package's files are staged: marks the staged program as the Debian
# package's (it then reports "deb" and leaves updating to the package manager), and refuses a
# package without its engines or with the self-updater's folder marker.

set(program_dir ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_VELMORIN_PROGRAM_DIR})
foreach(engine ${CPACK_VELMORIN_ENGINES})
  if(NOT EXISTS ${program_dir}/bin/${engine}${CPACK_VELMORIN_ENGINE_SUFFIX})
    message(FATAL_ERROR "The package needs its engines, and ${engine} is not built: run "
      "scripts/install-engines on the build folder first.")
  endif()
endforeach()
if(EXISTS ${program_dir}/.velmorin-release)
  message(FATAL_ERROR "The package must not carry .velmorin-release: the package manager updates it.")
endif()
execute_process(COMMAND ${CPACK_VELMORIN_CODEGEN} mark-bundle ${program_dir}/velmorin deb
  RESULT_VARIABLE marked)
if(NOT marked EQUAL 0)
  message(FATAL_ERROR "Could not mark ${program_dir}/velmorin as the Debian package's.")
endif()
