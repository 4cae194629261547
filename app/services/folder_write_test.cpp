/*
 * Tests a folder by creating, filling and deleting a real file in it.
 */
#include "services/folder_write_test.h"

#include <QFile>

namespace app {

bool isDirectoryWritable(const QString &folder)
{
    QFile probe(folder + QStringLiteral("/.tavrix_write_test"));
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = probe.write("test", 4) == 4;
    probe.close();
    // remove() stands first so that a short write still deletes the file.
    return probe.remove() && written;
}

} // namespace app
