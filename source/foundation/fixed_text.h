#pragma once
// Texts that something outside the server reads word for word, each written
// once here and used by every layer: the console lines (tests and start-up
// scripts wait for them), the names the HTTP peers see, the Windows-worded
// log texts that the log readers of the original product match, and the
// error texts that several modules write. Keep every byte; that the wording
// speaks of Windows calls or shouts "!!!" is part of the contract.
//
// Macros rather than constants, so that the compiler still checks the
// arguments of the printf-style calls against them.

/* Console --------------------------------------------------------------- */

// fixed output: the start-up's last line; tests wait for it.
#define FIXED_CON_SEE_LOG_FILE "\r\nSee the log file %s for additional information.\r\n"
// fixed output: an unreadable onvif.cfg / onvifrun.cfg / rtsp.cfg (file name).
#define FIXED_CON_READ_CONFIG_FAILED "Read config file %s failed!!!\r\n"
// fixed output: the answer to -h or an unknown option (program name).
#define FIXED_CON_USAGE                                                                \
    "Usage : %s {option}\r\n\r\n"                                                      \
    "-l [device|videodevice|audiodevice]\tlist available video or audio capture device\r\n" \
    "-l [window]\t\t\t\tlist available application window\r\n"                       \
    "-h \t\t\t\t\tprint this information\r\n\r\n"
// fixed output: -l with a word it does not know.
#define FIXED_CON_INVALID_OPTIONS "Invalid options %s\r\n"
// fixed output: the heads of the -l listings and one device line (index, name).
#define FIXED_CON_VIDEO_DEVICES "\r\nAvailable video capture device : \r\n\r\n"
#define FIXED_CON_AUDIO_DEVICES "\r\nAvailable audio capture device : \r\n\r\n"
#define FIXED_CON_WINDOW_NAMES "\r\nAvailable window name : \r\n\r\n"
#define FIXED_CON_DEVICE_ENTRY "index : %d, name : %s\r\n"
// fixed output: the ONVIF banner (version) and one line per listening
// address (scheme, host, port), IPv6 hosts in brackets.
#define FIXED_CON_ONVIF_BANNER "Tovarinde onvif server version %s\r\n"
#define FIXED_CON_ONVIF_RUNNING_V4 "Onvif server running at %s://%s:%u\r\n"
#define FIXED_CON_ONVIF_RUNNING_V6 "Onvif server running at %s://[%s]:%u\r\n"
// fixed output: an ONVIF server that could not listen (scheme, scheme, host, port).
#define FIXED_CON_ONVIF_LISTEN_FAILED_V4 "%s server listen on %s://%s:%u failed\r\n"
#define FIXED_CON_ONVIF_LISTEN_FAILED_V6 "%s server listen on %s://[%s]:%u failed\r\n"
// fixed output: a side whose listener cannot open ends the server (side name, log file).
#define FIXED_CON_SIDE_FAILED "The %s server cannot listen; ozsvc ends. See %s.\r\n"
// fixed output: the run-time configuration could not be written at stop (file).
#define FIXED_CON_SAVE_CONFIG_FAILED "Save config file %s failed!!!\r\n"
// fixed output: a damaged onvifrun.cfg put aside (file, new name).
#define FIXED_CON_CFG_SET_ASIDE "%s is damaged, set aside as %s\r\n"
// fixed output: the RTSP banner (version).
#define FIXED_CON_RTSP_BANNER "Tovarinde rtsp server %s\r\n"
// fixed output: bind failures of the HTTP listener (address, port) and the
// discovery socket (reason).
#define FIXED_CON_HTTP_BIND_FAILED "Bind %s:%d failed\r\n"
#define FIXED_CON_DISCOVERY_BIND_FAILED "Bind udp socket fail,error = %s\r\n"
// fixed output: the log file could not be opened (path, reason).
#define FIXED_CON_LOG_OPEN_FAILED "log init fopen[%s] failed[%s]\r\n"

/* What HTTP peers see ---------------------------------------------------- */

// fixed output: the ONVIF server's version and its Server header value.
#define FIXED_ONVIF_SERVER_VERSION "V11.3"
#define FIXED_ONVIF_SERVER_NAME "Tovarinde onvif server " FIXED_ONVIF_SERVER_VERSION

/* Windows-worded log texts ----------------------------------------------- */
// The log texts below are the message part of a line: log_fn() writes the
// calling function's name and ", " in front of them.

// fixed output: a thread that could not be made, logged with 0 and the
// system error.
#define FIXED_CREATE_THREAD_FAILED "CreateThread failed, tid=%u, err=%u\r\n"
// fixed output: the audio device list could not be read (-1).
#define FIXED_DEVICE_COLLECTION_FAILED "getDeviceCollection failed. hr=%ld\r\n"
// fixed output: the console stop events.
#define FIXED_CONSOLE_CTRL_C "CTRL+C\r\n"
#define FIXED_CONSOLE_CTRL_BREAK "CTRL+Break\r\n"
#define FIXED_CONSOLE_CLOSING "Closing\r\n"

/* Error texts written by several modules ---------------------------------- */

// fixed output: the end of a log line whose message was cut (the message's full length).
#define FIXED_LOG_CUT_NOTE " ...[cut, %d bytes in all]\r\n"

// fixed output: a request the receive side could not queue to its task.
#define FIXED_SEND_RX_MSG_FAILED "send rx msg to main task failed!!!\r\n"
// fixed output: a task item (other than a received request) the queue refused.
#define FIXED_SEND_MSG_FAILED "send msg to main task failed!!!\r\n"
// fixed output: a configuration file that could not be read (the file).
#define FIXED_READ_CONFIG_FAILED "read config file %s failed\r\n"
// fixed output: the RTSP message pool or the header item pool ran dry.
#define FIXED_RTSP_MSG_BUF_NULL "rtsp_get_msg_buf return NULL!!!\r\n"
#define FIXED_ZDRV_BUF_NULL "zdrv_buf_get_idle return NULL!!!\r\n"
// fixed output: a unit index beyond its pool.
#define FIXED_INDEX_ERROR "index [%u]error!!!\r\n"
// fixed output: a failed wait for a socket (reason, result).
#define FIXED_SELECT_ERR "select err[%s], sret[%d]!!!\r\n"
// fixed output: an HTTP header or body that did not parse to its length.
#define FIXED_HTTP_PARSE_PART1 "http_msg_parse_part1=%d, http_pkt_len=%d!!!\r\n"
#define FIXED_HTTP_PARSE_PART2 "http_msg_parse_part2=%d, ctt_len=%d!!!\r\n"
