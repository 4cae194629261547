/*
 * Prints one fixed line and returns 0; both arguments are ignored.
 */
#include "server_main.h"

#include <cstdio>

int server_main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    std::printf("ozsvc: nothing to serve yet\n");
    return 0;
}
