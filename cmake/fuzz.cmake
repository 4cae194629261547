# libFuzzer targets of the foundation core (clang with -DOZ_FUZZ=ON), built
# from the few sources they exercise. Run by hand, e.g.:
#   build-fuzz/bin/fuzz_xml -max_total_time=60 tests/fixtures/foundation/soap
#   build-fuzz/bin/fuzz_text -max_total_time=60
if(OZ_FUZZ)
  set(fnd ${CMAKE_SOURCE_DIR}/source/foundation)
  function(oz_fuzz_target name)
    add_executable(${name} ${ARGN})
    target_include_directories(${name} PRIVATE ${CMAKE_BINARY_DIR}/layers/oz_platform ${CMAKE_BINARY_DIR}/layers/oz_foundation)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  endfunction()
  oz_fuzz_target(fuzz_xml ${fnd}/fuzz/xml_fuzz.cpp ${fnd}/xml.cpp ${fnd}/log.cpp ${fnd}/str_util.cpp)
  oz_fuzz_target(fuzz_text ${fnd}/fuzz/text_fuzz.cpp ${fnd}/str_util.cpp ${fnd}/base64.cpp)
endif()
