#pragma once
// Records each installation once in the cloud document store: when the
// first-run wizard finishes, the program signs in anonymously and creates
// the document users/<user identifier> with the wizard's details, unless
// that document exists. Every step goes to firestore.log; nothing reaches
// the caller.

#include "services/outside_services.h"

#include <QObject>
#include <QString>

#include <functional>

namespace app {

class CloudStoreClient;

struct CloudRegistration {
    QString companyName;
    QString locale;
    QString locationAddress;
    QString machineFingerprint;
    QString name;
    QString phoneNumber;
};

class CloudService : public QObject {
    Q_OBJECT
public:
    using LogWriter = std::function<void(const QString &line)>;

    static CloudService &instance();
    // `log` defaults to firestore.log beside the executable.
    explicit CloudService(QObject *parent = nullptr, LogWriter log = {});

    // Prepares the cloud client with the project's options; throws
    // CloudException when the process's project has other options.
    void initializeCloud(const CloudOptions &options = OutsideServices::current().cloud);
    // The client is usable: "Initialized".
    void markCloudReady();
    bool isInitialized() const { return initialized_; }

    // Signs in and creates the installation's document once; `done` runs
    // when that has succeeded or failed.
    void registerUser(const CloudRegistration &details, std::function<void()> done = {});

private:
    LogWriter log_;
    CloudStoreClient *client_ = nullptr;
    bool initialized_ = false;
};

} // namespace app
