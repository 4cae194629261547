#pragma once

#include <QCoreApplication>
#include <QPointer>

namespace app {

// The application-wide instance of a service, created on first use and
// owned by the application object, so that it goes before Qt does.
template <typename Service>
Service &appWideInstance()
{
    static QPointer<Service> service;
    if (!service)
        service = new Service(QCoreApplication::instance());
    return *service;
}

} // namespace app
