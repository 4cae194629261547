/*
 * Finds the program's folders, creating the per-user one on demand.
 */
#include "services/app_folders.h"

#include "services/app_exception.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace app {

namespace {
// The maker's and the product's names, as the executable declares them.
constexpr char kCompanyName[] = "com.quorvale";
constexpr char kProductName[] = "Quorvale Sentrim";
} // namespace

QString exeFolder()
{
    return QCoreApplication::applicationDirPath();
}

QString appSupportFolder()
{
    // The generic location has no application name in it, so the path does not change with the
    // name set on QCoreApplication.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString folder = base + '/' + QLatin1String(kCompanyName) + '/' +
                           QLatin1String(kProductName) + QStringLiteral("/Quorvale/Tavrix");
    // mkpath also succeeds when the folder already exists, so repeated calls are fine.
    if (!QDir().mkpath(folder))
        throw FileSystemException(QStringLiteral("Cannot create folder, path = '%1'").arg(folder));
    return folder;
}

} // namespace app
