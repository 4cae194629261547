/*
 * Turns the raw argument bytes into Qt text, strictly as UTF-8 whatever the locale; an undecodable
 * argument still keeps its place in the list.
 */
#include "shell/command_line.h"

#include <QStringDecoder>

QString utf8ToText(const char *bytes)
{
    if (!bytes)
        return QString();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(QByteArrayView(bytes));
    return decoder.hasError() ? QString() : text;
}

QStringList collectCommandLineArgs(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(utf8ToText(argv[i]));
    return args;
}
