#pragma once
// Where the services send their usage events. The analytics service
// installs itself here at start-up; until then, and in tests that install
// nothing, events go nowhere.

#include <QMap>
#include <QString>

#include <functional>

namespace app {

using AnalyticsParameters = QMap<QString, QString>;
using AnalyticsSink = std::function<void(const QString &name, const AnalyticsParameters &parameters)>;

void setAnalyticsSink(AnalyticsSink sink);
// Hands the event to the installed sink; never fails the caller.
void sendAnalyticsEvent(const QString &name, const AnalyticsParameters &parameters = {});

} // namespace app
