// OZ_TEST_LOG=1 writes the server log (DEBUG) of a relay test run into the
// working folder, for looking into a failure.
#include <cstdlib>

#include "foundation/log.h"

static const int g_log = [] {
    if (getenv("OZ_TEST_LOG")) {
        log_init();
        log_set_level(LOG_LVL_DEBUG);
    }
    return 0;
}();
