/*
 * Registers an installation with a cloud store and checks what is sent, logged and kept on disk,
 * with a local HTTP server in the store's place. The fake store answers sign-up, token and
 * document requests, records them, and can be told to spoil a sign-up. The fixture points
 * XDG_DATA_HOME at a temporary folder, and each runRegistration call acts as one start of the
 * program, so a session saved by one run is found by the next. The last test calls the store
 * client directly and checks that its settings cannot change once made.
 */
#include "services/cloud_service.h"
#include "services/cloud_store_client.h"

#include "local_http_server.h"
#include "qt_printers.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

using app::CloudService;

namespace {

// Begins with the /v1 that options() also puts at the end of storeAddress, so "/store" and this
// text together are the path a document request arrives with.
const QString kDocuments = QStringLiteral("/v1/projects/demo-project/databases/(default)/documents");

// A stand-in for the store's sign-in, token and document endpoints, keeping
// its users and documents in memory the way the real one does.
class FakeCloudStore {
public:
    // The handlers capture this, so the object has to stay at its address for as long as the
    // server answers.
    FakeCloudStore()
    {
        server.route("POST", QStringLiteral("/auth/v1/accounts:signUp"), [this](const oztest::HttpRequest &r) {
            // Counted before any refusal, so a refused request also uses up a number.
            ++signUps;
            if (r.query.queryItemValue(QStringLiteral("key")) != QLatin1String("test-key"))
                return oztest::HttpResponse{400, "application/json", R"({"error":{"code":400,"message":"API_KEY_INVALID"}})"};
            if (refuseSignUp)
                return oztest::HttpResponse{400, "application/json", R"({"error":{"code":400,"message":"ADMIN_ONLY_OPERATION"}})"};
            if (answerWithoutUid)
                return oztest::HttpResponse{200, "application/json", "{}"};
            // One number ties the three values together: the first sign-up gives uid-1, token-1
            // and refresh/1+x. The handlers below work the number out again from any of them.
            const QByteArray n = QByteArray::number(signUps);
            return oztest::HttpResponse{200, "application/json",
                                        R"({"localId":"uid-)" + n + R"(","idToken":"token-)" + n +
                                            R"(","refreshToken":"refresh/)" + n + R"(+x"})"};
        });
        server.route("POST", QStringLiteral("/token/v1/token"), [](const oztest::HttpRequest &r) {
            const QUrlQuery form(QString::fromLatin1(r.body));
            // FullyDecoded turns %2F and %2B back into / and +, so the token is compared in the
            // form in which it was issued.
            const QString token = form.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded);
            if (form.queryItemValue(QStringLiteral("grant_type")) != QLatin1String("refresh_token") ||
                !token.startsWith(QStringLiteral("refresh/")) || !token.endsWith(QStringLiteral("+x")))
                return oztest::HttpResponse{400, "application/json", R"({"error":{"message":"INVALID_REFRESH_TOKEN"}})"};
            // "refresh/" has 8 characters and "+x" has 2. For refresh/1+x, 11 characters long,
            // this is mid(8, 1), which gives 1.
            const QByteArray n = token.mid(8, token.size() - 10).toLatin1();
            return oztest::HttpResponse{200, "application/json",
                                        R"({"user_id":"uid-)" + n + R"(","id_token":"token-)" + n +
                                            R"(","refresh_token":"refresh/)" + n + R"(+x"})"};
        });
        server.setFallback([this](const oztest::HttpRequest &r) {
            const QString bearer = QString::fromLatin1(r.headers.value("authorization"));
            const QString prefix = QStringLiteral("/store") + kDocuments;
            if (r.method == "GET" && r.path.startsWith(prefix + QStringLiteral("/users/"))) {
                // "/users/" has 7 characters, and what follows is the uid. Dropping "uid-" from it
                // leaves the number, so uid-1 can be read with token-1 alone and another user's
                // token gets 403.
                const QString uid = r.path.mid(prefix.size() + 7);
                if (bearer != QStringLiteral("Bearer token-") + uid.mid(4))
                    return oztest::HttpResponse{403, "application/json", "{}"};
                return documents.contains(uid) ? oztest::HttpResponse{200, "application/json", documents[uid]}
                                               : oztest::HttpResponse{404, "application/json", "{}"};
            }
            if (r.method == "POST" && r.path == prefix + QStringLiteral(":commit")) {
                // Recorded before the check for a duplicate, so a refused write would show in the
                // count as well.
                commits.append(r.body);
                const QJsonObject update = QJsonDocument::fromJson(r.body)
                                               .object()[QStringLiteral("writes")][0][QStringLiteral("update")]
                                               .toObject();
                const QString uid = update[QStringLiteral("name")].toString().section('/', -1);
                // Plays the part of the exists:false condition in the client's commit: a second
                // write for the same user is refused and leaves the first document as it was.
                if (documents.contains(uid))
                    return oztest::HttpResponse{400, "application/json", R"({"error":{"message":"ALREADY_EXISTS"}})"};
                documents.insert(uid, r.body);
                return oztest::HttpResponse{200, "application/json", "{}"};
            }
            return oztest::HttpResponse{404, "application/json", "{}"};
        });
    }

    app::CloudOptions options() const
    {
        app::CloudOptions o;
        o.apiKey = QStringLiteral("test-key");
        o.projectId = QStringLiteral("demo-project");
        o.storageBucket = QStringLiteral("demo-project.appspot.com");
        o.authAddress = server.baseUrl() + QStringLiteral("/auth/v1");
        o.tokenAddress = server.baseUrl() + QStringLiteral("/token/v1");
        o.storeAddress = server.baseUrl() + QStringLiteral("/store/v1");
        return o;
    }

    oztest::LocalHttpServer server;
    int signUps = 0;
    bool refuseSignUp = false;
    // Gives a success status with no user in the body. The sign-up handler looks at refuseSignUp
    // first, so that one wins when both are set.
    bool answerWithoutUid = false;
    QHash<QString, QByteArray> documents;
    QList<QByteArray> commits;
};

class CloudServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // An unset variable reads as empty here and is put back as an empty one, which the XDG
        // base directory rules treat like an unset one.
        saved_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dir_.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", saved_); }

    // One run of the program: a fresh service that registers once.
    QStringList runRegistration(bool initialize = true)
    {
        QStringList lines;
        // The logger holds a reference to lines, which is declared first and so outlives the
        // service.
        CloudService service(nullptr, [&lines](const QString &line) { lines << line; });
        if (initialize) {
            service.initializeCloud(store_.options());
            service.markCloudReady();
        }
        bool done = false;
        // The callback is awaited in failing runs too: the registration has to report its end
        // whatever happened, and the log is read only after that.
        service.registerUser(details_, [&done] { done = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        return lines;
    }

    QTemporaryDir dir_;
    QByteArray saved_;
    FakeCloudStore store_;
    const app::CloudRegistration details_{QStringLiteral("Nile \"Cams\""), QStringLiteral("ar"), QStringLiteral("Cairo"),
                                          QStringLiteral("fp-1"), QStringLiteral("Omar"), QStringLiteral("+20 1")};
};

} // namespace

TEST_F(CloudServiceTest, CreatesOneDocumentPerInstallation)
{
    EXPECT_EQ(runRegistration(), (QStringList{QStringLiteral("Initialized"), QStringLiteral("Signing in anonymously..."),
                                              QStringLiteral("Signed in as uid-1"),
                                              QStringLiteral("User data logged successfully")}));
    ASSERT_EQ(store_.commits.size(), 1);
    // Compared as text, so the order of the fields counts, and so does the escaping of the
    // quotation marks in the company name. createdAt is not among the fields because the store
    // fills it in from its own clock.
    EXPECT_EQ(QString::fromUtf8(store_.commits[0]),
              QStringLiteral(R"({"writes":[{"update":{"name":"projects/demo-project/databases/(default)/documents/users/uid-1",)"
                             R"("fields":{"name":{"stringValue":"Omar"},"companyName":{"stringValue":"Nile \"Cams\""},)"
                             R"("phoneNumber":{"stringValue":"+20 1"},"locationAddress":{"stringValue":"Cairo"},)"
                             R"("locale":{"stringValue":"ar"},"appVersion":{"stringValue":"1.0.81.85"},)"
                             R"("machineFingerprint":{"stringValue":"fp-1"}}},)"
                             R"("updateTransforms":[{"fieldPath":"createdAt","setToServerValue":"REQUEST_TIME"}],)"
                             R"("currentDocument":{"exists":false}}]})"));

    // The anonymous user is kept for the next start, readable by its owner only.
    const QString session = dir_.path() + QStringLiteral("/com.quorvale/Quorvale Sentrim/Quorvale/Tavrix/cloud_session.json");
    struct stat st = {};
    ASSERT_EQ(::stat(QFile::encodeName(session).constData(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(runRegistration(), (QStringList{QStringLiteral("Initialized"), QStringLiteral("Signing in anonymously..."),
                                              QStringLiteral("Signed in as uid-1"),
                                              QStringLiteral("Document already exists, skipping")}));
    // The log reads as if the second run had signed up again, but the count shows that it used the
    // stored refresh token. The commit count shows that the existing document was found by
    // reading, before any write was tried.
    EXPECT_EQ(store_.signUps, 1);
    EXPECT_EQ(store_.commits.size(), 1);

    // A stored user the store no longer knows: a new one is made.
    QFile::remove(session);
    QFile f(session);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // "revoked" lacks the form of an issued token, so the token endpoint answers 400. The service
    // then signs up anew as uid-2, which has no document yet; hence two sign-ups and two
    // documents.
    f.write(R"({"uid":"uid-9","refreshToken":"revoked"})");
    f.close();
    EXPECT_EQ(runRegistration().last(), QStringLiteral("User data logged successfully"));
    EXPECT_EQ(store_.signUps, 2);
    EXPECT_EQ(store_.documents.size(), 2);
}

TEST_F(CloudServiceTest, FailuresAreOnlyLogged)
{
    // Without initialization the run logs one line, sends nothing and still calls back.
    EXPECT_EQ(runRegistration(false),
              QStringList{QStringLiteral("SKIP: not initialized (the cloud client's initialization may have failed)")});
    EXPECT_TRUE(store_.server.requests().isEmpty());

    store_.answerWithoutUid = true;
    EXPECT_EQ(runRegistration().last(), QStringLiteral("ERROR: Anonymous sign-in returned no UID"));
    EXPECT_EQ(store_.server.requests().size(), 1);   // no document access

    // The run before must not have stored a user: with a saved session this one would refresh its
    // token and not meet the refusal.
    store_.answerWithoutUid = false;
    store_.refuseSignUp = true;
    EXPECT_EQ(runRegistration().last(), QStringLiteral("ERROR: HTTP 400: ADMIN_ONLY_OPERATION"));
    EXPECT_TRUE(store_.commits.isEmpty());
}

TEST(CloudStoreClientTest, ProjectIsFixedByTheFirstInitialization)
{
    app::CloudOptions options;
    options.apiKey = QStringLiteral("test-key");
    options.storageBucket = QStringLiteral("demo-project.appspot.com");
    app::CloudStoreClient::initializeDefaultApp(options);
    // Repeating the call with equal values is allowed; a changed value, here the key, throws.
    app::CloudStoreClient::initializeDefaultApp(options);
    options.apiKey = QStringLiteral("another-key");
    EXPECT_THROW(app::CloudStoreClient::initializeDefaultApp(options), app::CloudException);
}
