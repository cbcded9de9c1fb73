# The chime travels inside the program: its MP3 bytes become the header sounds/chime_mp3.h
# (velmorin::sounds::CHIME_MP3) in the generated folder, for the player and for the page's server.
set(chime_source ${CMAKE_SOURCE_DIR}/app/sounds/chime.mp3)
set(chime_header ${CMAKE_BINARY_DIR}/generated/sounds/chime_mp3.h)
add_custom_command(OUTPUT ${chime_header}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/sounds
  COMMAND ${CMAKE_COMMAND} -DINPUT=${chime_source} -DOUTPUT=${chime_header} -DSYMBOL=CHIME_MP3
    -DNAMESPACE=velmorin::sounds -P ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
  DEPENDS ${chime_source} ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
  COMMENT "Embedding the chime")
add_custom_target(velmorin_chime_bytes DEPENDS ${chime_header})
foreach(consumer velmorin_audio velmorin_shell)
  if(TARGET ${consumer})
    add_dependencies(${consumer} velmorin_chime_bytes)
  endif()
endforeach()
