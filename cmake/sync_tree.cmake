# cmake -DROOT=checkout -DMIRROR=folder -DPART=ui -P sync_tree.cmake
# Builds and tests that install packages run in MIRROR, a stand-in for the checkout inside a
# build folder, so that build folders of one checkout never share packages or output and the
# checkout stays as it is. PART (ui or tests/e2e) is copied there, leaving out node_modules/ and
# dist/; unchanged files keep their time stamps and files gone from the checkout go from the
# copy. Every other entry of the checkout is a link, so relative paths out of PART (../app,
# ../../tests/fixtures) reach the checkout's files, and ui/dist seen from tests/e2e is the
# build folder's own page.
cmake_minimum_required(VERSION 3.25)
set(copied_parts ui tests/e2e)
set(left_out node_modules dist)

# The files below `root`, relative to it, outside node_modules/ and dist/.
function(list_tree root out)
  file(GLOB entries RELATIVE ${root} ${root}/*)
  set(found "")
  foreach(entry ${entries})
    if(entry IN_LIST left_out)
      continue()
    endif()
    if(IS_DIRECTORY ${root}/${entry})
      file(GLOB_RECURSE below RELATIVE ${root} ${root}/${entry}/*)
      list(APPEND found ${below})
    else()
      list(APPEND found ${entry})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Links the entries of ROOT/relative into MIRROR, making real folders of those that hold a
# copied part. The version control folder and the folders that hold MIRROR are left out.
function(link_level relative)
  file(GLOB entries RELATIVE ${ROOT}/${relative} ${ROOT}/${relative}/*)
  foreach(entry ${entries})
    string(REGEX REPLACE "^/" "" path "${relative}/${entry}")
    string(FIND "${MIRROR}/" "${ROOT}/${path}/" holds_mirror)
    if(path IN_LIST copied_parts OR entry STREQUAL ".git" OR holds_mirror EQUAL 0)
      continue()
    endif()
    set(holds_part FALSE)
    foreach(part ${copied_parts})
      string(FIND "${part}/" "${path}/" at)
      if(at EQUAL 0)
        set(holds_part TRUE)
      endif()
    endforeach()
    if(holds_part)
      file(MAKE_DIRECTORY ${MIRROR}/${path})
      link_level(${path})
    elseif(NOT IS_SYMLINK ${MIRROR}/${path} AND NOT EXISTS ${MIRROR}/${path})
      file(CREATE_LINK ${ROOT}/${path} ${MIRROR}/${path} SYMBOLIC)
    endif()
  endforeach()
endfunction()

file(MAKE_DIRECTORY ${MIRROR})
link_level("")

set(source ${ROOT}/${PART})
set(copy ${MIRROR}/${PART})
list_tree(${source} wanted)
list_tree(${copy} present)
foreach(file ${present})
  if(NOT file IN_LIST wanted)
    file(REMOVE ${copy}/${file})
  endif()
endforeach()
foreach(file ${wanted})
  get_filename_component(folder ${copy}/${file} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(COPY_FILE ${source}/${file} ${copy}/${file} ONLY_IF_DIFFERENT)
endforeach()
