# libFuzzer targets (clang with -DOZ_FUZZ=ON). With OZ_FUZZ every unit of the
# server is compiled for libFuzzer's coverage and checked by ASan and UBSan
# (cmake/sanitizers.cmake); each target links what it fuzzes. scripts/fuzz.sh
# builds them alone in build-fuzz and runs each from seeds made of the tests'
# fixtures (the README says how to run them longer).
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

  # What hostile clients send the server: HTTP and RTSP requests, WebSocket
  # frames, SOAP requests and WS-Discovery datagrams.
  oz_fuzz_target(fuzz_http_request ${fnd}/fuzz/http_request_fuzz.cpp)
  oz_fuzz_target(fuzz_ws ${fnd}/fuzz/ws_fuzz.cpp)
  target_link_libraries(fuzz_http_request PRIVATE oz_foundation)
  target_link_libraries(fuzz_ws PRIVATE oz_foundation)
  oz_fuzz_target(fuzz_rtsp_request ${CMAKE_SOURCE_DIR}/source/streaming/rtsp/fuzz/rtsp_request_fuzz.cpp)
  target_link_libraries(fuzz_rtsp_request PRIVATE oz_streaming)
  oz_fuzz_target(fuzz_wsd_probe ${CMAKE_SOURCE_DIR}/source/onvif/core/fuzz/wsd_probe_fuzz.cpp)
  target_link_libraries(fuzz_wsd_probe PRIVATE oz_onvif_core)
  oz_fuzz_target(fuzz_soap ${CMAKE_SOURCE_DIR}/source/onvif/handlers/fuzz/soap_fuzz.cpp)
  target_link_libraries(fuzz_soap PRIVATE oz_handlers)
endif()
