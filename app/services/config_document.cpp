/*
 * Wraps a QDomDocument: the constructor parses, the finders hand out QDomElement handles into that
 * tree, and the setters change it through such handles until toString() writes it out. Handles
 * share the nodes, so an element passed by value still changes the document.
 */
#include "services/config_document.h"

#include "services/config_service.h"

#include <QDomNodeList>

namespace app {

ConfigDocument::ConfigDocument(const QString &text, const QString &fileName)
{
    QString error;
    int line = 0;
    int column = 0;
    if (!doc_.setContent(text, false, &error, &line, &column) || doc_.documentElement().isNull())
        throw ConfigException(QStringLiteral("Malformed XML in %1 (line %2, column %3): %4")
                                  .arg(fileName)
                                  .arg(line)
                                  .arg(column)
                                  .arg(error.isEmpty() ? QStringLiteral("no root element") : error));
}

QDomElement ConfigDocument::firstIn(const QDomElement &scope, const QString &name)
{
    // elementsByTagName walks in document order and, without namespace
    // processing, compares the full name as written.
    const QDomNodeList list = scope.elementsByTagName(name);
    return list.isEmpty() ? QDomElement() : list.at(0).toElement();
}

QDomElement ConfigDocument::first(const QString &name) const
{
    const QDomElement r = root();
    // elementsByTagName() covers the descendants and not the element itself, so the root is tested
    // apart.
    if (r.tagName() == name)
        return r;
    return firstIn(r, name);
}

QDomElement ConfigDocument::firstChild(const QDomElement &parent, const QString &name)
{
    return parent.firstChildElement(name);
}

std::optional<QString> ConfigDocument::firstText(const QString &name) const
{
    const QDomElement e = first(name);
    if (e.isNull())
        return std::nullopt;
    return text(e);
}

void ConfigDocument::setText(QDomElement element, const QString &text)
{
    while (element.hasChildNodes())
        element.removeChild(element.firstChild());
    // An empty text leaves the element without a child rather than with an empty text node.
    if (!text.isEmpty())
        element.appendChild(doc_.createTextNode(text));
}

void ConfigDocument::setRootValue(const QString &name, const QString &text)
{
    QDomElement r = root();
    QDomElement e = r.firstChildElement(name);
    // Direct children alone count here; an element of that name deeper down is left as it is.
    if (e.isNull())
        e = r.appendChild(doc_.createElement(name)).toElement();
    setText(e, text);
}

QString ConfigDocument::toString() const
{
    QString out = doc_.toString(2);
    // Whatever line feeds the serializer ends with, the result has exactly one.
    while (out.endsWith('\n'))
        out.chop(1);
    return out + '\n';
}

} // namespace app
