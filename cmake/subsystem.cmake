# oz_subsystem(NAME DIR): an object library of every .cpp/.c under DIR
# (new files are picked up on the next build without editing CMake).
set(OZ_SUBSYSTEM_OBJECTS "")
set(OZ_INCLUDE_DIRS ${CMAKE_SOURCE_DIR}/source)
function(oz_subsystem name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
  # Sources that build separate artefacts (the capture library, fuzz targets)
  # live in sub-folders named "lib_*", "fuzz" or "program" and are not part of ozcore.
  list(FILTER srcs EXCLUDE REGEX "/(lib_[^/]*|fuzz|program)/")
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} OBJECT ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/source ${CMAKE_SOURCE_DIR}/${dir})
  target_link_libraries(${name} PUBLIC oz_deps)
  set(OZ_SUBSYSTEM_OBJECTS ${OZ_SUBSYSTEM_OBJECTS} $<TARGET_OBJECTS:${name}> PARENT_SCOPE)
  set(OZ_INCLUDE_DIRS ${OZ_INCLUDE_DIRS} ${CMAKE_SOURCE_DIR}/${dir} PARENT_SCOPE)
endfunction()
