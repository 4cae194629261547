# The server's layers, each a static library that reaches only down:
#
#   platform -> foundation -> streaming | schema -> relay | core -> handlers -> program
#   (streaming itself: media -> rtp -> rtsp)
#
# A layer's public include folder holds only its own sources (a folder of
# links made at configure time, so includes name their layer:
# "foundation/log.h"), and a layer links only the layers below it, so an
# include or a call upward fails to compile or to link. oz_check_layers()
# says the same at configure time, with the file and line, for includes that
# would slip past (a relative path, a sub-folder of a lower layer's folder).

set(OZ_LAYER_NAMES "")

# oz_layer(NAME DIR PREFIX [BELOW layer...]): a static library of every
# .cpp/.c under source/DIR (sub-folders named lib_* or fuzz belong to other
# targets), included as "PREFIX/...", linking the layers BELOW.
function(oz_layer name dir prefix)
  cmake_parse_arguments(L "" "" "BELOW" ${ARGN})
  set(src_dir ${CMAKE_SOURCE_DIR}/source/${dir})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${src_dir}/*.cpp ${src_dir}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/(lib_[^/]*|fuzz)/")
  # main() is the executable's own.
  list(FILTER srcs EXCLUDE REGEX "/program/ozsvc\\.cpp$")
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  set(inc ${CMAKE_BINARY_DIR}/layers/${name})
  get_filename_component(link_parent ${inc}/${prefix} DIRECTORY)
  # A build folder made when the layer held the whole parent folder has a
  # link there, which would show the other layers' sub-folders too.
  if(IS_SYMLINK ${link_parent})
    file(REMOVE ${link_parent})
  endif()
  file(MAKE_DIRECTORY ${link_parent})
  if(NOT EXISTS ${inc}/${prefix})
    file(CREATE_LINK ${src_dir} ${inc}/${prefix} SYMBOLIC)
  endif()
  add_library(${name} STATIC ${srcs})
  if(OZ_FUZZ)
    # The fuzz build compiles every layer once more with heavy
    # instrumentation: the standard headers most units include are parsed once.
    target_precompile_headers(${name} PRIVATE <string> <vector> <memory> <mutex> <thread> <atomic> <functional>
                              <cstring> <cstdio> <cstdlib> <chrono> <condition_variable>)
  endif()
  target_include_directories(${name} PUBLIC ${inc})
  target_link_libraries(${name} PUBLIC ${L_BELOW} oz_deps)
  # What the layer may include: its own prefix and every prefix below it.
  set(allowed ${prefix})
  foreach(b ${L_BELOW})
    list(APPEND allowed ${OZ_LAYER_ALLOWED_${b}})
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set(OZ_LAYER_ALLOWED_${name} ${allowed} CACHE INTERNAL "")
  set(OZ_LAYER_DIR_${name} ${dir} CACHE INTERNAL "")
  set(OZ_LAYER_NAMES ${OZ_LAYER_NAMES} ${name} PARENT_SCOPE)
endfunction()

# Fails the configure on an include of a product header that a layer may not
# reach: every quoted include of every file of the layer must name a header
# under one of the layer's allowed prefixes.
function(oz_check_layers)
  set(errors "")
  foreach(name ${OZ_LAYER_NAMES})
    set(dir ${OZ_LAYER_DIR_${name}})
    file(GLOB_RECURSE files ${CMAKE_SOURCE_DIR}/source/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/source/${dir}/*.c
         ${CMAKE_SOURCE_DIR}/source/${dir}/*.h)
    list(FILTER files EXCLUDE REGEX "/fuzz/")
    foreach(f ${files})
      file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line ${lines})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" inc "${line}")
        set(ok FALSE)
        foreach(p ${OZ_LAYER_ALLOWED_${name}})
          string(FIND "${inc}" "${p}/" at)
          if(at EQUAL 0)
            set(ok TRUE)
          endif()
        endforeach()
        if(NOT ok)
          file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${f})
          string(APPEND errors "  ${rel}: #include \"${inc}\" (layer ${name} may include: ${OZ_LAYER_ALLOWED_${name}})\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(errors)
    message(FATAL_ERROR "Includes that reach up or sideways across the server's layers:\n${errors}")
  endif()
endfunction()
