/*
 * Captures at most 64 frames, innermost first, and numbers them from #0 at the caller; the text is
 * empty when the symbols cannot be had.
 */
#include "platform/stack_trace.h"

#include <execinfo.h>

#include <cstdlib>

namespace app {

QString currentStackTrace()
{
    void *frames[64];
    const int n = backtrace(frames, 64);
    char **symbols = backtrace_symbols(frames, n);
    if (!symbols)
        return QString();
    QString text;
    // Frame 0 is this function.
    for (int i = 1; i < n; ++i) {
        text += QStringLiteral("#%1 ").arg(i - 1) + QString::fromLocal8Bit(symbols[i]);
        if (i + 1 < n)
            text += '\n';
    }
    // One free suffices: the strings lie in the same block as the array.
    std::free(symbols);
    return text;
}

} // namespace app
