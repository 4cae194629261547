if(OZ_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Test properties of the desktop tests: leaks inside system libraries that
  # are not ours to mend (listed with their reasons in the file).
  set(OZ_SANITIZER_TEST_PROPERTIES ENVIRONMENT_MODIFICATION
      "LSAN_OPTIONS=set:suppressions=${CMAKE_SOURCE_DIR}/scripts/lsan-suppressions.txt")
elseif(OZ_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT OZ_SANITIZE STREQUAL "")
  message(FATAL_ERROR "OZ_SANITIZE must be empty, address or thread")
endif()

# The libFuzzer build: every unit carries libFuzzer's coverage and the ASan
# and UBSan checks; only the fuzz targets link libFuzzer's main
# (cmake/fuzz.cmake).
if(OZ_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
