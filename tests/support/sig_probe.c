/* A library the start-up tests preload into ozsvc (LD_PRELOAD): when the
 * shared libraries are set up, its initialiser writes the process's
 * "SigIgn:" line of /proc/self/status into the file OZ_SIG_PROBE_OUT names,
 * so a test can see which signals were ignored at that moment. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

__attribute__((constructor)) static void oz_sig_probe(void)
{
    const char *out = getenv("OZ_SIG_PROBE_OUT");
    if (!out)
        return;
    FILE *in = fopen("/proc/self/status", "r");
    if (!in)
        return;
    char line[256];
    while (fgets(line, sizeof(line), in)) {
        if (strncmp(line, "SigIgn:", 7) == 0) {
            FILE *f = fopen(out, "w");
            if (f) {
                fputs(line, f);
                fclose(f);
            }
            break;
        }
    }
    fclose(in);
}
