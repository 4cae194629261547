#pragma once
// What the screen tests share: the application-wide services bound once
// per test program to private folders (their initialize works once), reset
// to their defaults for every test; a portable install with the server's
// configuration per test; a collector of usage events; a language scope to
// put screens in; and stand-ins on PATH for the system tools the screens'
// services run (ip, nmcli, systemctl), answering from files of the test.

#include "services/language.h"

#include "local_http_server.h"
#include "server_test_env.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace app {
class FormField;
}

namespace oztest {

class ScreenTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A window in the given language that holds `screen` and shows it.
    QWidget *showInScope(QWidget *screen, const app::AppLocalizations &language);
    // The usage events posted since the test began: name and parameters.
    QList<QJsonObject> events() const;
    QStringList eventNames() const;
    // Waits until `n` events have come.
    bool waitForEvents(int n);
    // The folder that holds settings.json, password.dat and user_info.json.
    static QString appDataFolder();

    // $XDG_CONFIG_HOME of the test (the autostart entry goes there).
    QString configHome() const { return configHome_.path(); }

    // The stand-in tools' folder: "links" (ip -j link show), "addr_NAME",
    // "route_NAME", "dns_NAME"; "nmcli_calls" and "systemctl_calls" log the
    // calls; "nmcli_denied" refuses changes; "state" is the service's
    // ActiveState and "start_denied" refuses its start.
    QString tools() const { return tools_.path(); }
    void setToolFile(const QString &name, const QByteArray &content);
    QStringList toolCalls(const QString &log) const;
    // Two adapters: eth0 with 192.0.2.10/24 from DHCP, wlan0 without an
    // address.
    void useTwoAdapters();

    ServerFolder server_;
    std::unique_ptr<QWidget> window_;

private:
    int firstEvent_ = 0;
    QTemporaryDir configHome_;
    QByteArray oldConfigHome_;
    QTemporaryDir tools_;
    QByteArray oldPath_;
};

// Replaces what `field` holds as a user does: deletes it, then enters the
// text through the input method (so any script can be typed).
void typeInto(app::FormField *field, const QString &text);

// `text` without the marks and isolates of the bidirectional layout: what
// a reader sees.
QString withoutBidiMarks(QString text);

// The transient info bars shown in `window` (title and message).
QStringList infoBarTexts(QWidget *window);

} // namespace oztest
