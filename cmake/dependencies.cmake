# Every outside library the server links, gathered into one interface target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3.0 REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavcodec libavutil libswscale libswresample)
# libavformat and the many libraries it pulls in are loaded when a file is
# first played (streaming/media/avformat_lib.h), not at every start: the
# server compiles against its headers and does not link it. Tests and
# benchmarks that read and write files themselves link it.
pkg_check_modules(AVFORMAT REQUIRED IMPORTED_TARGET libavformat)
add_library(oz_avformat_headers INTERFACE)
target_include_directories(oz_avformat_headers INTERFACE ${AVFORMAT_INCLUDE_DIRS})
pkg_check_modules(SRTP2 REQUIRED IMPORTED_TARGET libsrtp2)
# libavformat links Debian's GnuTLS flavour of libsrt: link the same one, as two
# copies of libsrt in one process destroy their shared static objects twice.
pkg_check_modules(SRT REQUIRED IMPORTED_TARGET srt)
if(NOT "srt-gnutls" IN_LIST SRT_LIBRARIES)
  message(FATAL_ERROR "libsrt must be the GnuTLS flavour libavformat uses "
    "(libsrt-gnutls-dev), found: ${SRT_LIBRARIES}")
endif()
pkg_check_modules(RTMP REQUIRED IMPORTED_TARGET librtmp)
# librtmp's TLS (Debian builds it on GnuTLS): the rtmps certificate checks.
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET
  x11 xext xrandr xfixes xdamage xcomposite xscrnsaver)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse libpulse-simple)

add_library(oz_deps INTERFACE)
target_link_libraries(oz_deps INTERFACE
  Threads::Threads OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB
  PkgConfig::FFMPEG oz_avformat_headers PkgConfig::SRTP2 PkgConfig::SRT PkgConfig::RTMP PkgConfig::GNUTLS
  PkgConfig::X11LIBS PkgConfig::PULSE ${CMAKE_DL_LIBS})
