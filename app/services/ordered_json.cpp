/*
 * Holds the object as a list of keys paired with values that are already JSON text. The insert
 * overloads serialise their argument at once and meet in insertRaw, so a later change to a nested
 * object does not show in its parent. toJson then only joins the stored pieces in list order.
 */
#include "services/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace app {

namespace {

// Qt writes scalars only inside a document: write a one-element array and
// take its inside.
QByteArray compactJson(const QJsonValue &value)
{
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // For the text "a" the array is ["a"], 5 bytes; mid(1, 3) drops one bracket at each end and
    // keeps the quotes.
    return array.mid(1, array.size() - 2);
}

} // namespace

OrderedJsonObject &OrderedJsonObject::insertRaw(const QString &key, const QByteArray &json)
{
    for (auto &member : members_) {
        if (member.first == key) {
            member.second = json;
            return *this;
        }
    }
    members_.append({key, json});
    return *this;
}

OrderedJsonObject &OrderedJsonObject::insert(const QString &key, const QJsonValue &value)
{
    return insertRaw(key, compactJson(value));
}

OrderedJsonObject &OrderedJsonObject::insert(const QString &key, const OrderedJsonObject &object)
{
    return insertRaw(key, object.toJson());
}

OrderedJsonObject &OrderedJsonObject::insert(const QString &key, const QList<OrderedJsonObject> &objects)
{
    QByteArray json = "[";
    for (qsizetype i = 0; i < objects.size(); ++i) {
        if (i > 0)
            json += ',';
        json += objects[i].toJson();
    }
    return insertRaw(key, json + ']');
}

QByteArray OrderedJsonObject::toJson() const
{
    QByteArray json = "{";
    for (qsizetype i = 0; i < members_.size(); ++i) {
        if (i > 0)
            json += ',';
        // The key is serialised too, so quotes and control characters in it come out escaped.
        json += compactJson(members_[i].first) + ':' + members_[i].second;
    }
    return json + '}';
}

} // namespace app
