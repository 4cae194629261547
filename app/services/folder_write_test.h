#pragma once

#include <QString>

namespace app {

// Whether the program can write into `folder`: writes "test" into
// ".tavrix_write_test" there (created or truncated) and deletes it again.
// Any error answers false.
bool isDirectoryWritable(const QString &folder);

} // namespace app
