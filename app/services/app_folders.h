#pragma once
// The desktop program's folders.

#include <QString>

namespace app {

// The folder of the running desktop executable: layout markers, the server
// bundle or module, the side logs.
QString exeFolder();

// "Quorvale/Tavrix" inside the per-user application data folder of the
// program (XDG data home, then the maker's and the product's names);
// created with its parents when missing (FileSystemException when that
// fails).
QString appSupportFolder();

} // namespace app
