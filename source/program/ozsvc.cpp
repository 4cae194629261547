#include "platform/console_stop.h"
#include "program/server_main.h"

// The stop signals' inherited dispositions are reset before anything else
// of the process runs: the loader runs the executable's pre-initialisers
// before the initialisers of the shared libraries it links (some 150, which
// take tens of milliseconds to set up), and a stop signal that arrives
// while it is still inherited as ignored would be lost, leaving a server
// that nobody can stop by signal.
static void ozsvc_preinit(int, char **, char **)
{
    platform_console_stop_reset();
}
__attribute__((section(".preinit_array"), used)) static void (*const ozsvc_preinit_entry)(int, char **, char **) =
    ozsvc_preinit;

int main(int argc, char **argv)
{
    return server_main(argc, argv);
}
