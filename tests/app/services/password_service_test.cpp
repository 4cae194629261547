/*
 * Checks how a password is stored, verified, changed, cleared and taken over from legacy files,
 * and how the session lock state announces its changes. The password tests share two folders in a
 * temporary directory, one for the executable and one for the support files, where password.dat is
 * kept. Besides asking the service they read the stored JSON themselves, and some start another
 * service on the same folders to show that the file alone carries the state. Verifying, setting,
 * changing, clearing and saving all need initialize() first.
 */
#include "services/app_exception.h"
#include "services/password_service.h"
#include "services/session_lock_state.h"

#include "desktop_test.h"
#include "qt_printers.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

using app::PasswordService;

namespace {

class PasswordServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Made before a service starts, because some tests plant files in these folders first.
        QDir().mkpath(exe());
        QDir().mkpath(support());
    }
    QString exe() const { return dir_.path() + QStringLiteral("/exe"); }
    QString support() const { return dir_.path() + QStringLiteral("/support"); }
    QString file() const { return support() + QStringLiteral("/password.dat"); }
    void start(PasswordService &service) { service.initialize(exe(), support()); }
    QJsonObject stored() const { return QJsonDocument::fromJson(oztest::readFile(file())).object(); }

    QTemporaryDir dir_;
};

// Gives the permission bits without the file type, or -1 when stat() fails, which no mode can
// equal.
int fileMode(const QString &path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (int)(st.st_mode & 0777) : -1;
}

// sha256sum over the bytes the digest covers.
QString sha256sum(const QByteArray &data)
{
    // A separate program computes the digest, so an error in the service's hashing cannot repeat
    // itself in the expected value.
    QProcess p;
    p.start(QStringLiteral("sha256sum"), {QStringLiteral("-")});
    p.write(data);
    // sha256sum reads to the end of its input; without this it would wait for more until the
    // timeout.
    p.closeWriteChannel();
    p.waitForFinished(10000);
    // The digest is 32 bytes, or 64 hex digits; the file name printed after it is cut off.
    return QString::fromLatin1(p.readAllStandardOutput().left(64));
}

} // namespace

TEST_F(PasswordServiceTest, StoredHashMatchesSha256OfSaltAndPassword)
{
    // Starts from a file that others may read, to show that saving narrows the mode to 0600
    // instead of keeping the old one.
    oztest::writeFile(file(), "{}");
    QFile::setPermissions(file(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    PasswordService service;
    start(service);
    EXPECT_FALSE(service.hasPassword());
    ASSERT_TRUE(service.setPassword(QStringLiteral("Pässwörd 1")));

    const QByteArray text = oztest::readFile(file());
    const QJsonObject json = stored();
    const QString salt = json.value(QStringLiteral("salt")).toString();
    // Compares exact bytes: hash before salt, no spaces and no final newline.
    EXPECT_EQ(text, "{\"hash\":\"" + json.value(QStringLiteral("hash")).toString().toLatin1() +
                        "\",\"salt\":\"" + salt.toLatin1() + "\"}");
    // 32 bytes in base64 make eleven groups of four characters, 44 in all, the last group padded.
    EXPECT_EQ(salt.size(), 44);
    EXPECT_EQ(QByteArray::fromBase64(salt.toLatin1()).size(), 32);
    // The digest covers the salt as base64 text, not its decoded bytes, followed by the password
    // in UTF-8.
    EXPECT_EQ(json.value(QStringLiteral("hash")).toString(), sha256sum((salt + QStringLiteral("Pässwörd 1")).toUtf8()));
    EXPECT_EQ(fileMode(file()), 0600);

    // Knows the password from the file only, as nothing was set on this object.
    PasswordService reread;
    start(reread);
    EXPECT_TRUE(reread.hasPassword());
    EXPECT_TRUE(reread.verifyPassword(QStringLiteral("Pässwörd 1")));
    EXPECT_FALSE(reread.verifyPassword(QStringLiteral("Pässwörd 2")));
    EXPECT_FALSE(reread.verifyPassword(QString()));
}

TEST_F(PasswordServiceTest, SetChangeAndClear)
{
    PasswordService service;
    start(service);
    EXPECT_FALSE(service.setPassword(QString()));
    EXPECT_FALSE(QFile::exists(file()));

    ASSERT_TRUE(service.setPassword(QStringLiteral("same")));
    const QJsonObject first = stored();
    ASSERT_TRUE(service.setPassword(QStringLiteral("same")));
    const QJsonObject second = stored();
    // Setting the same password again draws a new salt, so the hash changes with it.
    EXPECT_NE(first.value(QStringLiteral("salt")), second.value(QStringLiteral("salt")));
    EXPECT_NE(first.value(QStringLiteral("hash")), second.value(QStringLiteral("hash")));
    EXPECT_TRUE(service.verifyPassword(QStringLiteral("same")));

    EXPECT_FALSE(service.changePassword(QStringLiteral("wrong"), QStringLiteral("new")));
    EXPECT_FALSE(service.changePassword(QStringLiteral("same"), QString()));
    // Neither a wrong old password nor an empty new one may touch the file.
    EXPECT_EQ(stored(), second);
    EXPECT_TRUE(service.changePassword(QStringLiteral("same"), QStringLiteral("new")));
    EXPECT_TRUE(service.verifyPassword(QStringLiteral("new")));
    EXPECT_FALSE(service.verifyPassword(QStringLiteral("same")));

    service.clearPassword();
    EXPECT_FALSE(QFile::exists(file()));
    EXPECT_FALSE(service.hasPassword());
    EXPECT_FALSE(service.verifyPassword(QStringLiteral("new")));
    service.clearPassword();   // nothing to delete
}

TEST_F(PasswordServiceTest, IncompleteOrCorruptFilesMeanNoPassword)
{
    // None holds a usable pair: no JSON, no salt, a salt that is null or a number, and an array in
    // place of an object.
    const char *const files[] = {
        "garbage",
        R"({"hash":"abc"})",
        R"({"hash":"abc","salt":null})",
        R"({"hash":"abc","salt":5})",
        R"(["abc","def"])",
    };
    for (const char *text : files) {
        oztest::writeFile(file(), text);
        PasswordService service;
        start(service);
        EXPECT_FALSE(service.hasPassword()) << text;
        // With no password stored, the empty one must not count as a match.
        EXPECT_FALSE(service.verifyPassword(QString())) << text;
    }
}

TEST_F(PasswordServiceTest, LegacyPasswordFileIsMovedIn)
{
    PasswordService original;
    start(original);
    // Lets the service produce valid content, which then serves as the legacy file; password.dat
    // is removed so that only the move can bring it back.
    original.setPassword(QStringLiteral("legacy"));
    const QByteArray legacy = oztest::readFile(file());
    QFile::remove(file());

    // Beside the executable wins, and both legacy files go.
    oztest::writeFile(exe() + QStringLiteral("/password.json"), legacy);
    oztest::writeFile(support() + QStringLiteral("/password.json"), "{\"hash\":\"other\",\"salt\":\"x\"}");
    PasswordService migrated;
    start(migrated);
    EXPECT_EQ(oztest::readFile(file()), legacy);
    EXPECT_EQ(fileMode(file()), 0600);
    EXPECT_FALSE(QFile::exists(exe() + QStringLiteral("/password.json")));
    EXPECT_FALSE(QFile::exists(support() + QStringLiteral("/password.json")));
    EXPECT_TRUE(migrated.verifyPassword(QStringLiteral("legacy")));

    // A legacy file at a later start replaces password.dat again.
    oztest::writeFile(support() + QStringLiteral("/password.json"), "{}");
    PasswordService later;
    start(later);
    // The legacy file wins even without a password in it, so the one stored before is gone.
    EXPECT_EQ(oztest::readFile(file()), QByteArray("{}"));
    EXPECT_FALSE(later.hasPassword());
}

TEST_F(PasswordServiceTest, OperationsBeforeInitializeFail)
{
    PasswordService service;
    try {
        service.verifyPassword(QStringLiteral("x"));
        FAIL() << "verifyPassword did not fail";
    } catch (const app::StateError &e) {
        EXPECT_STREQ(e.what(), "StateError: PasswordService not initialized. Call initialize() first.");
    }
    EXPECT_THROW(service.setPassword(QStringLiteral("x")), app::StateError);
    EXPECT_THROW(service.changePassword(QStringLiteral("x"), QStringLiteral("y")), app::StateError);
    EXPECT_THROW(service.clearPassword(), app::StateError);
    EXPECT_THROW(service.savePassword(), app::StateError);
}

TEST(SessionLockStateTest, PublishesEachChangeOnce)
{
    app::SessionLockState lock;
    lock.initialize();
    // Attached after initialize(), so it counts only the changes made below.
    QSignalSpy spy(&lock, &app::SessionLockState::unlockedChanged);
    lock.endUnlockedSession();   // already locked
    lock.markSessionUnlocked();
    lock.markSessionUnlocked();
    EXPECT_TRUE(lock.isUnlocked());
    // Two unlock calls are one change, and its signal waits until control returns to the event
    // loop.
    EXPECT_EQ(spy.count(), 0);   // delivered from the event loop
    lock.endUnlockedSession();
    ASSERT_TRUE(spy.wait(2000) || spy.count() > 0);
    // Leaves time for surplus signals to arrive before the count is compared.
    QTest::qWait(50);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_TRUE(spy[0][0].toBool());
    EXPECT_FALSE(spy[1][0].toBool());
    EXPECT_FALSE(lock.isUnlocked());
}
