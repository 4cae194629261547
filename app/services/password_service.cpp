/*
 * Keeps the digest and its salt in memory as two optionals and mirrors them to one file.
 * initialize() has to run first: it fixes the path, moves an older file over and loads the pair. A
 * new password then goes through storeNewPassword, which replaces salt and digest together and
 * saves them, while verifyPassword hashes its input with the stored salt and compares.
 */
#include "services/password_service.h"

#include "platform/safe_file.h"
#include "services/app_exception.h"
#include "services/app_folders.h"
#include "services/app_wide.h"
#include "services/json_file.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

namespace app {

namespace {
constexpr char kServiceName[] = "PasswordService";
constexpr int kSaltBytes = 32;
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Compares in a time that depends only on the lengths, so that a caller
// timing verifyPassword learns nothing about how much of the hash matched.
bool equalInConstantTime(const QByteArray &a, const QByteArray &b)
{
    // The loop runs over the longer length, with missing bytes read as 0. The length test is
    // needed beside it: "a" against "a" plus a zero byte gives only zero differences, and the
    // initial 1 alone makes them unequal.
    const qsizetype n = std::max(a.size(), b.size());
    unsigned difference = a.size() == b.size() ? 0u : 1u;
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? (unsigned char)a[i] : 0;
        const unsigned char y = i < b.size() ? (unsigned char)b[i] : 0;
        difference |= x ^ y;
    }
    return difference == 0;
}
} // namespace

PasswordService &PasswordService::instance()
{
    return appWideInstance<PasswordService>();
}

PasswordService::PasswordService(QObject *parent) : QObject(parent) {}

void PasswordService::initialize()
{
    initialize(exeFolder(), appSupportFolder());
}

void PasswordService::initialize(const QString &executableFolder, const QString &supportFolder)
{
    if (initialized_)
        return;
    // The path comes first because the migration writes to it, and the migration comes before the
    // load so that a moved password counts in this same run.
    passwordFile_ = supportFolder + QStringLiteral("/password.dat");
    migrateLegacyPasswordFile(executableFolder, supportFolder);
    initialized_ = true;
    loadPassword();
}

void PasswordService::migrateLegacyPasswordFile(const QString &executableFolder,
                                                const QString &supportFolder)
{
    // The order is a preference: the executable folder's file wins, and the first file found ends
    // the search.
    const QString candidates[] = {executableFolder + QStringLiteral("/password.json"),
                                  supportFolder + QStringLiteral("/password.json")};
    for (int i = 0; i < 2; ++i) {
        QFile legacy(candidates[i]);
        if (!legacy.exists())
            continue;
        // Any failure leaves the legacy file for the next start.
        if (!legacy.open(QIODevice::ReadOnly))
            return;
        const QByteArray text = legacy.readAll();
        legacy.close();
        // The || runs left to right, so the old file is removed only once its content has been
        // written. The bytes are copied unparsed; loadPassword is the first to look at their form.
        if (!writeFileAtomically(passwordFile_, text, kOwnerOnly) || !legacy.remove())
            return;
        // Left in place, the support folder's file would be found at the next start and written
        // over password.dat.
        if (i == 0)
            QFile::remove(candidates[1]);
        return;
    }
}

void PasswordService::loadPassword()
{
    const JsonObjectFile file = readJsonObjectFile(passwordFile_);
    hash_.reset();
    salt_.reset();
    if (file.state != JsonObjectFile::State::object)
        return;
    try {
        const QString hash = optionalString(file.object, QStringLiteral("hash"));
        const QString salt = optionalString(file.object, QStringLiteral("salt"));
        // The texts above are plain QStrings, so presence is asked of the object itself: a missing
        // or null key leaves its optional empty, while a stored empty text counts as present.
        const auto present = [&](const char *key) {
            const QJsonValue v = file.object.value(QLatin1String(key));
            return !v.isUndefined() && !v.isNull();
        };
        if (present("hash"))
            hash_ = hash;
        if (present("salt"))
            salt_ = salt;
    } catch (const JsonTypeError &) {
        hash_.reset();
        salt_.reset();
    }
}

QString PasswordService::hashPassword(const QString &salt, const QString &password)
{
    // Stored digests depend on this exact order and encoding; a change to either makes existing
    // password.dat files stop matching.
    return QString::fromLatin1(
        QCryptographicHash::hash((salt + password).toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString PasswordService::generateSalt()
{
    // The bytes may start uninitialised because fillRange overwrites all of them: 32 / 4 = 8
    // words. kSaltBytes must stay a multiple of 4, or the last bytes would keep whatever was in
    // memory.
    QByteArray bytes(kSaltBytes, Qt::Uninitialized);
    // The system generator reads the kernel's random source.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                          kSaltBytes / sizeof(quint32));
    return QString::fromLatin1(bytes.toBase64());
}

bool PasswordService::verifyPassword(const QString &password) const
{
    requireInitialized(initialized_, kServiceName);
    if (!hasPassword())
        return false;
    // The comparison is by exact bytes, so a stored digest in upper-case hex would not match.
    return equalInConstantTime(hashPassword(*salt_, password).toLatin1(), hash_->toUtf8());
}

void PasswordService::storeNewPassword(const QString &password)
{
    const QString salt = generateSalt();
    salt_ = salt;
    hash_ = hashPassword(salt, password);
    savePassword();
}

bool PasswordService::setPassword(const QString &password)
{
    requireInitialized(initialized_, kServiceName);
    if (password.isEmpty())
        return false;
    storeNewPassword(password);
    return true;
}

bool PasswordService::changePassword(const QString &currentPassword, const QString &newPassword)
{
    requireInitialized(initialized_, kServiceName);
    // verifyPassword is false when no password is stored, so a first password can only be set
    // through setPassword.
    if (!verifyPassword(currentPassword) || newPassword.isEmpty())
        return false;
    storeNewPassword(newPassword);
    return true;
}

void PasswordService::clearPassword()
{
    requireInitialized(initialized_, kServiceName);
    hash_.reset();
    salt_.reset();
    savePassword();
}

void PasswordService::savePassword()
{
    requireInitialized(initialized_, kServiceName);
    if (hasPassword()) {
        OrderedJsonObject json;
        json.insert(QStringLiteral("hash"), *hash_).insert(QStringLiteral("salt"), *salt_);
        writeJsonObjectFile(passwordFile_, json, kOwnerOnly);
        return;
    }
    // Having no password is stored as having no file, so a file that is already gone counts as
    // success.
    QFile file(passwordFile_);
    if (file.exists() && !file.remove())
        throw FileSystemException(QStringLiteral("Cannot delete file, path = '%1'").arg(passwordFile_));
}

} // namespace app
