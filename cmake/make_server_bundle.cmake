# Builds the server bundle svcmod.oznfold (run with cmake -P):
#   -DSTAGE=<folder> -DOUTPUT=<zip> -DSERVER=<ozsvc> -DCAPTURE=<libpelorix.so> -DCONFIG=<config folder>
# The bundle holds the server program, its capture library and the default
# configuration, whose RTSP account is the placeholder that the desktop
# program replaces by a generated one on first start. ".bundle_version" is
# a digest of the contents, so a changed server is unpacked again.
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
file(COPY ${SERVER} ${CAPTURE} DESTINATION ${STAGE}
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(COPY ${CONFIG}/html ${CONFIG}/onvif.cfg DESTINATION ${STAGE})
# The factory accounts' passwords: unpacked readable by their owner only.
file(COPY ${CONFIG}/onvif_builtin_users.cfg DESTINATION ${STAGE} FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
file(READ ${CONFIG}/rtsp.cfg rtsp)
string(REPLACE "@PASSWORD@" "__GENERATE_ON_FIRST_RUN__" rtsp "${rtsp}")
file(WRITE ${STAGE}/rtsp.cfg "${rtsp}")

file(GLOB_RECURSE staged RELATIVE ${STAGE} ${STAGE}/*)
list(SORT staged)
set(digest_input "")
foreach(f ${staged})
  file(SHA256 ${STAGE}/${f} h)
  string(APPEND digest_input "${f} ${h}\n")
endforeach()
string(SHA256 version "${digest_input}")
file(WRITE ${STAGE}/.bundle_version "${version}\n")

get_filename_component(server_name ${SERVER} NAME)
get_filename_component(capture_name ${CAPTURE} NAME)
file(REMOVE ${OUTPUT})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${OUTPUT} --format=zip
          .bundle_version ${server_name} ${capture_name} onvif.cfg rtsp.cfg onvif_builtin_users.cfg html
  WORKING_DIRECTORY ${STAGE}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not write ${OUTPUT}")
endif()
