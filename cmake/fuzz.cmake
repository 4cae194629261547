# libFuzzer targets of the foundation core (clang with -DOZ_FUZZ=ON), built
# from the few sources they exercise. Run by hand, e.g.:
#   build-fuzz/bin/fuzz_xml -max_total_time=60 tests/fixtures/foundation/soap
#   build-fuzz/bin/fuzz_text -max_total_time=60
#   build-fuzz/bin/fuzz_ts -max_total_time=60 -rss_limit_mb=4096
#   build-fuzz/bin/fuzz_rtsp_response -max_total_time=60 tests/fixtures/relay/rtsp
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
  # The relay's receive parsers, instrumented; the layers below linked as they are.
  set(rly ${CMAKE_SOURCE_DIR}/source/relay)
  oz_fuzz_target(fuzz_ts ${rly}/fuzz/ts_fuzz.cpp ${rly}/ts_parser.cpp ${rly}/srt_client.cpp ${rly}/relay_net.cpp
                 ${rly}/pull_kept.cpp)
  oz_fuzz_target(fuzz_rtsp_response ${rly}/fuzz/rtsp_response_fuzz.cpp ${rly}/rtsp_client.cpp
                 ${rly}/rtsp_client_dialog.cpp ${rly}/relay_net.cpp)
  foreach(t fuzz_ts fuzz_rtsp_response)
    target_include_directories(${t} PRIVATE ${CMAKE_BINARY_DIR}/layers/oz_media ${CMAKE_BINARY_DIR}/layers/oz_rtp
                               ${CMAKE_BINARY_DIR}/layers/oz_streaming ${CMAKE_BINARY_DIR}/layers/oz_relay)
    target_link_libraries(${t} PRIVATE oz_streaming)
  endforeach()
endif()
