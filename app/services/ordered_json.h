#pragma once
// A JSON object that keeps its keys in the order they were added, written in
// compact form. QJsonObject sorts its keys; the program's own files and the
// bodies it posts have a fixed key order that readers may rely on.

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

namespace app {

class OrderedJsonObject {
public:
    // Adds `key`, or replaces its value in place when it is already there.
    OrderedJsonObject &insert(const QString &key, const QJsonValue &value);
    OrderedJsonObject &insert(const QString &key, const OrderedJsonObject &object);
    // A list of objects, each in its own order.
    OrderedJsonObject &insert(const QString &key, const QList<OrderedJsonObject> &objects);

    bool isEmpty() const { return members_.isEmpty(); }
    // "{...}" without white space.
    QByteArray toJson() const;

private:
    OrderedJsonObject &insertRaw(const QString &key, const QByteArray &json);
    QList<QPair<QString, QByteArray>> members_;   // key, compact JSON of the value
};

} // namespace app
