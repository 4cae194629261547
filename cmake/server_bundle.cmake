# The server bundle beside the desktop program (build/bin/svcmod.oznfold):
# this build's ozsvc, its capture library and the default configuration.
# Its presence makes the program run in the launcher layout, which unpacks
# it into the server folder; no install step is needed. The module's
# assets (the tray icon, the logo) go beside the module in bin/data.
set(oz_bundle ${CMAKE_BINARY_DIR}/bin/svcmod.oznfold)
file(GLOB_RECURSE oz_bundle_config CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/config/*)
add_custom_command(
  OUTPUT ${oz_bundle}
  COMMAND ${CMAKE_COMMAND} -DSTAGE=${CMAKE_BINARY_DIR}/server_bundle -DOUTPUT=${oz_bundle}
          -DSERVER=$<TARGET_FILE:ozsvc> -DCAPTURE=$<TARGET_FILE:pelorix> -DCONFIG=${CMAKE_SOURCE_DIR}/config
          -P ${CMAKE_SOURCE_DIR}/cmake/make_server_bundle.cmake
  DEPENDS ozsvc pelorix ${oz_bundle_config} ${CMAKE_SOURCE_DIR}/cmake/make_server_bundle.cmake
  COMMENT "Packing the server bundle svcmod.oznfold"
  VERBATIM)
add_custom_target(server_bundle ALL DEPENDS ${oz_bundle})

set(oz_tray_icon ${CMAKE_BINARY_DIR}/bin/data/app_assets/assets/images/app_logo_icon.ico)
add_custom_command(
  OUTPUT ${oz_tray_icon}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/app/assets/images/app_logo_icon.ico ${oz_tray_icon}
  DEPENDS ${CMAKE_SOURCE_DIR}/app/assets/images/app_logo_icon.ico
  VERBATIM)
set(oz_logo ${CMAKE_BINARY_DIR}/bin/data/app_assets/assets/images/app_logo_horizontal.svg)
add_custom_command(
  OUTPUT ${oz_logo}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/app/assets/images/app_logo_horizontal.svg ${oz_logo}
  DEPENDS ${CMAKE_SOURCE_DIR}/app/assets/images/app_logo_horizontal.svg
  VERBATIM)
add_custom_target(app_assets ALL DEPENDS ${oz_tray_icon} ${oz_logo})
