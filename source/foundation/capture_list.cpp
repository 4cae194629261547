// Listing of capture devices and windows for the -l option.

#include <strings.h>

#include <cstdio>

#include "server_main.h"

void list_capture_devices(const char *what)
{
    bool video = strcasecmp(what, "device") == 0 || strcasecmp(what, "videodevice") == 0;
    if (video)
        printf("\r\nAvailable video capture device : \r\n\r\n");
    else if (strcasecmp(what, "window") == 0)
        printf("\r\nAvailable window name : \r\n\r\n");
    else if (strcasecmp(what, "audiodevice") != 0)
        printf("Invalid options %s\r\n", what);
}
