# Fails when a file includes a header from a layer above its own. The layers, lowest first:
# base (knows nothing of the product) <- bridge (what the page reaches) <- app (main and
# the window hosts). tools/, tests/, bench/ and fuzz/ may use every layer and none may use them.
# Usage: cmake -DSOURCE_DIR=<tree> -P check_layers.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

set(layers base bridge app)
set(upper_folders tools tests bench fuzz)
set(violations 0)
foreach(layer IN LISTS layers)
  list(FIND layers ${layer} rank)
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
       ${SOURCE_DIR}/${layer}/*.h ${SOURCE_DIR}/${layer}/*.cpp ${SOURCE_DIR}/${layer}/*.in)
  foreach(file IN LISTS files)
    file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      string(REGEX REPLACE "/.*" "" folder "${header}")
      list(FIND layers "${folder}" header_rank)
      list(FIND upper_folders "${folder}" upper)
      if(header_rank GREATER rank OR NOT upper EQUAL -1)
        message(NOTICE "${file} includes ${header}: ${layer}/ may use only the layers up to its own")
        math(EXPR violations "${violations} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) point up the layers")
endif()
message(STATUS "Layers point one way: base <- bridge <- app")
