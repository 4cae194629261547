#pragma once
// The user's details from the first-run wizard, kept in user_info.json in
// the program's data folder.

#include "services/ordered_json.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>

namespace app {

struct UserInfo {
    QString name;
    QString companyName;
    QString phoneNumber;
    QString locationAddress;

    bool operator==(const UserInfo &) const = default;

    OrderedJsonObject toJson() const;
    // Missing or null keys give empty texts; another type throws
    // JsonTypeError.
    static UserInfo fromJson(const QJsonObject &object);
};

class UserInfoService : public QObject {
    Q_OBJECT
public:
    static UserInfoService &instance();
    explicit UserInfoService(QObject *parent = nullptr);

    // user_info.json in `dataDirectory` (the install layout's data folder:
    // "data" beside the executable when portable, else the application data
    // folder); then loads it. Later calls do nothing.
    void initialize(const QString &dataDirectory);
    void loadUserInfo();

    std::optional<UserInfo> userInfo() const { return current_; }
    QString userInfoFilePath() const { return file_; }

    // Keeps and writes the record (FileSystemException when that fails),
    // then sends the user profile to the usage analytics.
    void saveUserInfo(const UserInfo &info);

private:
    std::optional<UserInfo> current_;
    bool initialized_ = false;
    QString file_;
};

} // namespace app
