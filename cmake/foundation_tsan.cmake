# The queue, list, pool and log tests of the foundation core under
# ThreadSanitizer, as part of the ordinary test run. Only the few sources
# they exercise are built a second time, never the whole project (skipped
# when the whole build is already sanitized).
if(OZ_BUILD_TESTS AND OZ_SANITIZE STREQUAL "" AND TARGET GTest::gtest_main)
  set(fnd ${CMAKE_SOURCE_DIR}/source/foundation)
  set(fnd_tests ${CMAKE_SOURCE_DIR}/tests/foundation)
  add_executable(test_foundation_tsan
    ${fnd}/pps.cpp ${fnd}/zqueue.cpp ${fnd}/zlist.cpp ${fnd}/log.cpp ${fnd}/str_util.cpp
    ${fnd_tests}/pps_test.cpp ${fnd_tests}/zqueue_test.cpp ${fnd_tests}/zlist_test.cpp ${fnd_tests}/log_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/oz_test.cpp ${CMAKE_SOURCE_DIR}/tests/support/oz_time.cpp)
  target_include_directories(test_foundation_tsan PRIVATE ${CMAKE_BINARY_DIR}/layers/oz_platform ${CMAKE_BINARY_DIR}/layers/oz_foundation
                             ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_definitions(test_foundation_tsan PRIVATE
    OZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}" OZ_BINARY_DIR="${CMAKE_BINARY_DIR}"
    OZ_BIN_DIR="${CMAKE_BINARY_DIR}/bin" OZ_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
  target_compile_options(test_foundation_tsan PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(test_foundation_tsan PRIVATE -fsanitize=thread)
  target_link_libraries(test_foundation_tsan PRIVATE GTest::gtest_main Threads::Threads)
  gtest_discover_tests(test_foundation_tsan
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    TEST_PREFIX tsan.
    TEST_FILTER "ZQueue.*:ZList.*:PoolTest.*:SysBuf.*:LogTest.ConcurrentLinesNeverInterleave"
    PROPERTIES LABELS foundation_tsan TIMEOUT 300 ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1")
endif()
