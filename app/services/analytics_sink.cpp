#include "services/analytics_sink.h"

namespace app {

namespace {
AnalyticsSink &installedSink()
{
    static AnalyticsSink sink;
    return sink;
}
} // namespace

void setAnalyticsSink(AnalyticsSink sink)
{
    installedSink() = std::move(sink);
}

void sendAnalyticsEvent(const QString &name, const AnalyticsParameters &parameters)
{
    try {
        if (installedSink())
            installedSink()(name, parameters);
    } catch (...) {
        // Usage events never break what the user does.
    }
}

} // namespace app
