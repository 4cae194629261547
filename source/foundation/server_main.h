#pragma once

// The server program's entry: scans the options, starts the ONVIF and RTSP
// sides and runs until a console stop. Returns the process exit code.
int server_main(int argc, char **argv);
