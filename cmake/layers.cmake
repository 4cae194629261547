# The server's layers, each a static library that reaches only down:
#
#   platform -> foundation -> streaming | schema -> relay | core -> security
#   -> handlers -> program   (streaming itself: media -> rtp -> rtsp)
#
# Two checks hold the rule, and fail the configure or the build:
# - Includes, when configuring (oz_check_layers): a layer's public include
#   folder holds only its own sources (a folder of links made at configure
#   time, so includes name their layer: "foundation/log.h"), and every
#   quoted include of every file of a layer must name a header of that
#   layer or of one below it, so also the includes the folders alone would
#   let slip (a relative path, a sub-folder of a lower layer's folder) fail,
#   with the file and the include.
# - Symbols, when building (oz_check_layer_links): a static library links
#   whatever it calls only where a program links it, and ozsvc links every
#   layer, so a local declaration of an upper layer's function would go
#   unnoticed. So every build links, before ozsvc, one executable per layer
#   (build/layer_check/NAME_link_check) holding every object of the layer
#   with only the layers below it and the outside libraries: a function or
#   variable of a layer above or beside it stays undefined, and the build
#   fails naming the symbol, the layer and object that use it and the layer
#   that defines it. What is no symbol needs no check: callbacks installed
#   at start are function pointers, inline functions and templates of a
#   lower layer's headers are compiled into the objects that use them, the
#   capture library (platform/lib_*) is loaded at run time, and every layer
#   links the same outside libraries.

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
  if(OZ_FUZZ)
    # The fuzz build compiles every layer once more with heavy
    # instrumentation: the standard headers most units include are parsed once.
    target_precompile_headers(${name} PRIVATE <string> <vector> <memory> <mutex> <thread> <atomic> <functional>
                              <cstring> <cstdio> <cstdlib> <chrono> <condition_variable>)
  endif()
  target_include_directories(${name} PUBLIC ${inc})
  target_link_libraries(${name} PUBLIC ${L_BELOW} oz_deps)
  oz_layer_allow(${name} ${prefix} ${L_BELOW})
  set(OZ_LAYER_DIR_${name} ${dir} CACHE INTERNAL "")
  set(OZ_LAYER_NAMES ${OZ_LAYER_NAMES} ${name} PARENT_SCOPE)
endfunction()

# Fails the configure on an include of a product header that a layer may not
# reach: every quoted include of every file of the layer must name a header
# under one of the layer's allowed prefixes. Adds the link check of every
# layer to the build.
function(oz_check_layers)
  oz_check_layer_includes("the server's layers" ${CMAKE_SOURCE_DIR}/source ${OZ_LAYER_NAMES})
  oz_check_layer_links(server ozsvc ${OZ_LAYER_NAMES})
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

# The desktop program's layers, built and checked the same way:
#
#   app/platform -> app/services -> app/screens   (the module `app`)
#   desktop/shell (the program) on app/services
#
# The shell's sources are no library: the program's own link, which takes
# only app/services and app/platform, is their link check.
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

# oz_desktop_layer_rules(NAME DIR PREFIX [BELOW layer...] [PROGRAM target]):
# the folder DIR takes part in oz_check_desktop_layers() as layer NAME
# without being a library of its own (the sources of the program PROGRAM).
function(oz_desktop_layer_rules name dir prefix)
  cmake_parse_arguments(L "" "PROGRAM" "BELOW" ${ARGN})
  oz_layer_allow(${name} ${prefix} ${L_BELOW})
  set(OZ_LAYER_PROGRAM_${name} ${L_PROGRAM} CACHE INTERNAL "")
  set(OZ_LAYER_DIR_${name} ${dir} CACHE INTERNAL "")
  set_property(GLOBAL APPEND PROPERTY OZ_DESKTOP_LAYERS ${name})
endfunction()

# Fails the configure on an include that reaches up or sideways across the
# desktop program's layers, as oz_check_layers() does for the server's, and
# adds their link checks to the build.
function(oz_check_desktop_layers)
  get_property(names GLOBAL PROPERTY OZ_DESKTOP_LAYERS)
  oz_check_layer_includes("the desktop program's layers" ${CMAKE_SOURCE_DIR} ${names})
  oz_check_layer_links(desktop app ${names})
endfunction()

# The link check (see the top of this file) of layers NAMES, built before
# the target FIRST, which every build of them makes; FAMILY names the list
# of their archives that cmake/layer_link_check.sh, the launcher of each
# check's link, reads to name the layers of a symbol left undefined. A
# layer that is a program's sources (oz_desktop_layer_rules PROGRAM) has
# the program's own link checked.
function(oz_check_layer_links family first)
  # The ordinary build checks; sanitized builds of the same sources skip it.
  if(NOT OZ_SANITIZE STREQUAL "")
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/layer_check)
  set(list ${dir}/${family}.txt)
  file(CONFIGURE OUTPUT ${dir}/main.cpp CONTENT "int main() { return 0; }\n")
  set(archives "")
  set(libraries "")
  foreach(name ${ARGN})
    if(TARGET ${name})
      string(APPEND archives "${name} $<TARGET_FILE:${name}>\n")
      list(APPEND libraries ${name})
    endif()
  endforeach()
  file(GENERATE OUTPUT ${list} CONTENT "${archives}")
  add_custom_target(${family}_layer_checks)
  foreach(name ${ARGN})
    if(TARGET ${name})
      set(check ${name}_link_check)
      add_executable(${check} ${dir}/main.cpp)
      target_link_libraries(${check} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}>")
      # No debug information written: a third less time to link.
      set_target_properties(${check} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir})
      target_link_options(${check} PRIVATE LINKER:-S)
      # Every layer's archive is there before a check may have to look a
      # symbol up in it.
      add_dependencies(${check} ${libraries})
    elseif(OZ_LAYER_PROGRAM_${name})
      set(check ${OZ_LAYER_PROGRAM_${name}})
    else()
      continue()
    endif()
    # Symbols as the archives name them (demangled again in the message).
    target_link_options(${check} PRIVATE LINKER:--no-demangle)
    set_target_properties(${check} PROPERTIES CXX_LINKER_LAUNCHER
      "bash;${CMAKE_SOURCE_DIR}/cmake/layer_link_check.sh;${name};${list};--")
    if(TARGET ${name})
      add_dependencies(${family}_layer_checks ${check})
    endif()
  endforeach()
  add_dependencies(${first} ${family}_layer_checks)
endfunction()
