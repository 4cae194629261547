# Every outside library the server links, gathered into one interface target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3.0 REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavcodec libavformat libavutil libswscale libswresample libavdevice)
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
  PkgConfig::FFMPEG PkgConfig::SRTP2 PkgConfig::SRT PkgConfig::RTMP PkgConfig::GNUTLS
  PkgConfig::X11LIBS PkgConfig::PULSE ${CMAKE_DL_LIBS})
