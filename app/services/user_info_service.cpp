/*
 * Keeps the user's contact details in memory and in user_info.json. initialize fixes the path and
 * loads the file, so it must come before saveUserInfo, which updates memory, file and analytics
 * profile in that order. Loading does not touch the analytics profile.
 */
#include "services/user_info_service.h"

#include "services/analytics_service.h"
#include "services/app_exception.h"
#include "services/app_wide.h"
#include "services/json_file.h"

#include <QCoreApplication>
#include <QDir>

namespace app {

OrderedJsonObject UserInfo::toJson() const
{
    OrderedJsonObject json;
    json.insert(QStringLiteral("name"), name)
        .insert(QStringLiteral("companyName"), companyName)
        .insert(QStringLiteral("phoneNumber"), phoneNumber)
        .insert(QStringLiteral("locationAddress"), locationAddress);
    return json;
}

UserInfo UserInfo::fromJson(const QJsonObject &object)
{
    // Values are matched to fields by position, so this order must follow the struct's
    // declaration.
    return UserInfo{optionalString(object, QStringLiteral("name")),
                    optionalString(object, QStringLiteral("companyName")),
                    optionalString(object, QStringLiteral("phoneNumber")),
                    optionalString(object, QStringLiteral("locationAddress"))};
}

UserInfoService &UserInfoService::instance()
{
    return appWideInstance<UserInfoService>();
}

UserInfoService::UserInfoService(QObject *parent) : QObject(parent) {}

void UserInfoService::initialize(const QString &dataDirectory)
{
    if (initialized_)
        return;
    file_ = QDir(dataDirectory).filePath(QStringLiteral("user_info.json"));
    initialized_ = true;
    loadUserInfo();
}

void UserInfoService::loadUserInfo()
{
    // A missing file leaves current_ as it is; a file that holds no JSON object clears it.
    const JsonObjectFile file = readJsonObjectFile(file_);
    if (file.state == JsonObjectFile::State::missing)
        return;
    current_.reset();
    if (file.state != JsonObjectFile::State::object)
        return;
    // One field of the wrong type drops the whole profile: fromJson throws before the assignment,
    // and current_ stays empty.
    try {
        current_ = UserInfo::fromJson(file.object);
    } catch (const JsonTypeError &) {
    }
}

void UserInfoService::saveUserInfo(const UserInfo &info)
{
    requireInitialized(initialized_, "UserInfoService");
    // Set before writing, so memory holds the new details even if the write throws.
    current_ = info;
    writeJsonObjectFile(file_, info.toJson());
    AnalyticsUserProfile profile;
    profile.userName = info.name;
    profile.companyName = info.companyName;
    profile.phoneNumber = info.phoneNumber;
    profile.locationAddress = info.locationAddress;
    AnalyticsService::instance().setUserProfile(profile);
}

} // namespace app
