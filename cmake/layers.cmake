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
  oz_layer_include_folder(inc ${name} ${src_dir} ${prefix})
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${inc})
  target_link_libraries(${name} PUBLIC ${L_BELOW} oz_deps)
  oz_layer_allow(${name} ${prefix} ${L_BELOW})
  set(OZ_LAYER_DIR_${name} ${dir} CACHE INTERNAL "")
  set(OZ_LAYER_NAMES ${OZ_LAYER_NAMES} ${name} PARENT_SCOPE)
endfunction()

# Fails the configure on an include of a product header that a layer may not
# reach: every quoted include of every file of the layer must name a header
# under one of the layer's allowed prefixes.
function(oz_check_layers)
  oz_check_layer_includes("the server's layers" ${CMAKE_SOURCE_DIR}/source ${OZ_LAYER_NAMES})
endfunction()

# The include folder of a layer: ${CMAKE_BINARY_DIR}/layers/NAME, holding
# only PREFIX, a link to SRC_DIR. Sets OUT to it.
function(oz_layer_include_folder out name src_dir prefix)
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
  set(${out} ${inc} PARENT_SCOPE)
endfunction()

# What layer NAME may include: its own PREFIX and every prefix the layers
# below it may include.
function(oz_layer_allow name prefix)
  set(allowed ${prefix})
  foreach(b ${ARGN})
    list(APPEND allowed ${OZ_LAYER_ALLOWED_${b}})
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set(OZ_LAYER_ALLOWED_${name} ${allowed} CACHE INTERNAL "")
endfunction()

# The check of oz_check_layers() for the layers NAMES, whose folders lie
# below ROOT; WHAT names them in the message.
function(oz_check_layer_includes what root)
  set(errors "")
  foreach(name ${ARGN})
    set(dir ${root}/${OZ_LAYER_DIR_${name}})
    file(GLOB_RECURSE files ${dir}/*.cpp ${dir}/*.c ${dir}/*.h)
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
    message(FATAL_ERROR "Includes that reach up or sideways across ${what}:\n${errors}")
  endif()
endfunction()

# The desktop program's layers, built the same way:
#
#   app/platform -> app/services -> app/screens   (the module `app`)
#   desktop/shell (the program) on app/services
#
# oz_desktop_layer(NAME DIR PREFIX [BELOW layer...] [LIBS lib...]): a static
# library (position-independent, for the module) of every .cpp/.h in DIR
# (below the source root), included as "PREFIX/...", linking the layers
# BELOW and LIBS.
function(oz_desktop_layer name dir prefix)
  cmake_parse_arguments(L "" "" "BELOW;LIBS" ${ARGN})
  set(src_dir ${CMAKE_SOURCE_DIR}/${dir})
  file(GLOB srcs CONFIGURE_DEPENDS ${src_dir}/*.cpp ${src_dir}/*.h)
  oz_layer_include_folder(inc ${name} ${src_dir} ${prefix})
  add_library(${name} STATIC ${srcs})
  set_target_properties(${name} PROPERTIES AUTOMOC ON POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${name} PUBLIC ${inc})
  target_link_libraries(${name} PUBLIC ${L_BELOW} ${L_LIBS})
  oz_desktop_layer_rules(${name} ${dir} ${prefix} BELOW ${L_BELOW})
endfunction()

# oz_desktop_layer_rules(NAME DIR PREFIX [BELOW layer...]): the folder DIR
# takes part in oz_check_desktop_layers() as layer NAME without being a
# library of its own (a program's sources).
function(oz_desktop_layer_rules name dir prefix)
  cmake_parse_arguments(L "" "" "BELOW" ${ARGN})
  oz_layer_allow(${name} ${prefix} ${L_BELOW})
  set(OZ_LAYER_DIR_${name} ${dir} CACHE INTERNAL "")
  set_property(GLOBAL APPEND PROPERTY OZ_DESKTOP_LAYERS ${name})
endfunction()

# Fails the configure on an include that reaches up or sideways across the
# desktop program's layers, as oz_check_layers() does for the server's.
function(oz_check_desktop_layers)
  get_property(names GLOBAL PROPERTY OZ_DESKTOP_LAYERS)
  oz_check_layer_includes("the desktop program's layers" ${CMAKE_SOURCE_DIR} ${names})
endfunction()
