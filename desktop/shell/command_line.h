#pragma once

#include <QString>
#include <QStringList>

// The arguments after the program name, in order, as text. An argument that
// is not valid UTF-8 is handed over as an empty text.
QStringList collectCommandLineArgs(int argc, char **argv);

// `bytes` as text, or "" when it is not valid UTF-8.
QString utf8ToText(const char *bytes);
