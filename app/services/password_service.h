#pragma once
// The application password: a salted SHA-256 digest in password.dat in the
// application data folder, never the password itself. password.dat is a
// compact JSON object {"hash": <64 lower-case hex digits>, "salt": <base64 of
// 32 random bytes>}; the digest covers the UTF-8 bytes of the salt's base64
// text followed directly by the password. The file is readable by its owner
// only.

#include <QObject>
#include <QString>

#include <optional>

namespace app {

class PasswordService : public QObject {
    Q_OBJECT
public:
    static PasswordService &instance();
    explicit PasswordService(QObject *parent = nullptr);

    // Takes password.dat in the application data folder, moves an older
    // password.json into it, then loads it. Later calls do nothing.
    void initialize();
    // The same with other folders (tests).
    void initialize(const QString &executableFolder, const QString &supportFolder);

    bool hasPassword() const { return hash_.has_value() && salt_.has_value(); }
    QString passwordFilePath() const { return passwordFile_; }

    bool verifyPassword(const QString &password) const;
    // False for the empty text; otherwise a fresh salt, saved at once.
    bool setPassword(const QString &password);
    bool changePassword(const QString &currentPassword, const QString &newPassword);
    void clearPassword();
    // Writes password.dat, or deletes it when there is no password. Errors
    // throw FileSystemException.
    void savePassword();

    static QString hashPassword(const QString &salt, const QString &password);
    static QString generateSalt();

private:
    void migrateLegacyPasswordFile(const QString &executableFolder, const QString &supportFolder);
    void loadPassword();
    void storeNewPassword(const QString &password);

    QString passwordFile_;
    bool initialized_ = false;
    std::optional<QString> hash_;
    std::optional<QString> salt_;
};

} // namespace app
