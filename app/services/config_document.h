#pragma once
// One of the server's XML configuration files (onvif.cfg, rtsp.cfg) as a
// document: read with the predefined entities decoded, searched by exact
// element name (prefix included, case counts), changed, and written back
// indented by two spaces with line feeds. Element order, attributes and
// texts survive a round trip; the file's own spacing does not.

#include <QDomDocument>
#include <QDomElement>
#include <QString>

#include <optional>

namespace app {

class ConfigDocument {
public:
    // Throws ConfigException when `text` is not well-formed XML; `fileName`
    // names the file in that message.
    ConfigDocument(const QString &text, const QString &fileName);

    QDomElement root() const { return doc_.documentElement(); }
    // The first element of that name in document order, at any depth
    // (below `scope`, or in the whole document).
    QDomElement first(const QString &name) const;
    static QDomElement firstIn(const QDomElement &scope, const QString &name);
    // The first direct child of `parent` with that name.
    static QDomElement firstChild(const QDomElement &parent, const QString &name);
    // The concatenated text and CDATA inside the element.
    static QString text(const QDomElement &element) { return element.text(); }
    // The text of the first element of that name, or none.
    std::optional<QString> firstText(const QString &name) const;
    // Replaces everything inside the element by `text` (nothing when empty).
    void setText(QDomElement element, const QString &text);
    // Sets the text of the root's first child of that name, adding the
    // child at the end of the root when there is none.
    void setRootValue(const QString &name, const QString &text);

    QString toString() const;

private:
    QDomDocument doc_;
};

} // namespace app
