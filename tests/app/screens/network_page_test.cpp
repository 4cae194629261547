// The Network page and its connection details card, on a portable install
// whose configuration is this project's default one.

#include "screens/network_page.h"
#include "screens/onvif_connection_card.h"
#include "screens/form_field.h"
#include "screens/info_bar.h"
#include "services/config_service.h"

#include "desktop_test.h"
#include "screen_test_env.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using app::AdapterAddress;
using app::NetworkPage;
using app::OnvifConnectionCard;
using Row = app::OnvifConnectionCard::Row;
using oztest::waitForCondition;

namespace {

// Puts the Network page on a portable install that the base fixture holds in server_, with
// adapters supplied by the test, so the outcome does not depend on the machine's own network. The
// tests drive the page through its slots and widgets, then compare what the widgets show, what the
// info bars in window_ say and what stands in the configuration files on disk. The page and its
// card load asynchronously. open() waits for both, and a test that makes the card load again has
// to wait again before reading it.
class NetworkPageTest : public oztest::ScreenTest {
protected:
    // The adapter list is captured by value, because callers pass temporaries and the page may ask
    // its source after they are gone. The source is set before the page is shown, so it is in
    // place by then. The wait asks both the page and its card, which report loading separately.
    // EXPECT is used since ASSERT cannot stand in a function that returns a value; on a timeout
    // the failure is recorded and the test still gets the page.
    NetworkPage *open(const QList<AdapterAddress> &adapters,
                      const app::AppLocalizations &language = app::AppLocalizations::english())
    {
        auto *page = new NetworkPage(nullptr, server_.exeFolder());
        page->setAdapterSource([adapters] { return adapters; });
        showInScope(page, language);
        EXPECT_TRUE(waitForCondition([page] { return page->isLoaded() && !page->connectionCard()->isLoading(); }));
        return page;
    }
    // Read from disk at each call, so two results can be compared byte for byte to prove that
    // nothing was written.
    QByteArray onvifConfig() const { return oztest::readFile(server_.file(QStringLiteral("onvif.cfg"))); }
    // Manual entry goes through the same slot as an adapter address, with a marker in place of the
    // address.
    void chooseManualEntry(NetworkPage *page)
    {
        page->onInterfaceSelected(QLatin1String(NetworkPage::kManualEntry));
    }
};

// An address from the range reserved for documentation. It differs from the one the install is
// configured with, so a page opened on this list starts in manual mode until another address is
// saved.
const QList<AdapterAddress> kOneAdapter{{QStringLiteral("eth0"), QStringLiteral("192.0.2.10")}};

} // namespace

TEST_F(NetworkPageTest, ConfiguredAddressChoosesItsAdapterOrOpensManualEntry)
{
    // The install's server address (127.0.0.1) belongs to no adapter.
    NetworkPage *page = open(kOneAdapter);
    // An address that matches no adapter is kept visible: the page switches to manual entry and
    // fills the box with it.
    EXPECT_TRUE(page->isManualMode());
    EXPECT_EQ(page->manualField()->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(page->currentAddressBar()->title(), QStringLiteral("Current IP: 127.0.0.1"));
    EXPECT_FALSE(page->noAdaptersBar()->isVisible());

    // The configuration is unchanged; only the adapter list differs, and now its second entry has
    // the configured address.
    page = open({{QStringLiteral("eth0"), QStringLiteral("192.0.2.10")}, {QStringLiteral("lo"), QStringLiteral("127.0.0.1")}});
    EXPECT_FALSE(page->isManualMode());
    EXPECT_EQ(page->chosenAddress(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(page->interfaceBox()->currentText(), QStringLiteral("lo (127.0.0.1)"));
    // Manual entry is the last item, so its index is the count minus one however many adapters are
    // listed.
    EXPECT_EQ(page->interfaceBox()->itemText(page->interfaceBox()->count() - 1), QStringLiteral("Enter IP manually..."));
    EXPECT_FALSE(page->manualField()->isVisible());

    // Choosing an adapter after typing empties the manual box.
    chooseManualEntry(page);
    oztest::typeInto(page->manualField(), QStringLiteral("10.1.1.1"));
    page->onInterfaceSelected(QStringLiteral("192.0.2.10"));
    EXPECT_EQ(page->manualField()->text(), QString());
    // Going back to manual entry brings back neither the typed text nor the configured address.
    chooseManualEntry(page);
    EXPECT_EQ(page->manualField()->text(), QString());
}

TEST_F(NetworkPageTest, ManualAddressIsCheckedStrictlyWithTheErrorUnderTheBox)
{
    NetworkPage *page = open({});
    // With no adapters the configured address cannot match, so the page may already be in manual
    // mode; either state is accepted. Choosing manual entry next gives the cases one known
    // starting point.
    EXPECT_TRUE(page->noAdaptersBar()->isVisible() || page->isManualMode());
    chooseManualEntry(page);
    // Empty text shows no error while typing; Save is what refuses it. 01 and 0004 fail for their
    // leading zeros although their values are in range, and 256 fails for its value. A plain
    // number conversion would let 01 and +1 through, so these rows hold the check to digits only.
    const struct {
        const char *text;
        bool valid;
    } cases[] = {
        {"192.168.1.10", true}, {"0.0.0.0", true},    {"255.255.255.255", true}, {"", true},
        {"192.168.01.10", false}, {"256.1.1.1", false}, {"1.2.3", false},         {"1.2.3.4.5", false},
        {"1..2.3", false},      {"1.2.3.4.", false},  {"+1.2.3.4", false},       {"1.2.3.0004", false},
    };
    for (const auto &c : cases) {
        oztest::typeInto(page->manualField(), QLatin1String(c.text));
        const app::FormField *field = page->manualField();
        // isVisible() is true only when the parents are shown too, so this needs the page on
        // screen.
        EXPECT_EQ(field->errorLabel()->isVisible(), !c.valid) << c.text;
        if (!c.valid) {
            EXPECT_EQ(field->error(), QStringLiteral("Invalid IP address format")) << c.text;
            // The error stands directly under the box.
            EXPECT_GT(field->errorLabel()->y(), field->lineEdit()->y());
        }
    }
}

TEST_F(NetworkPageTest, SaveWritesTheTrimmedAddressAndRefusesWhatCannotBeSaved)
{
    NetworkPage *page = open(kOneAdapter);
    // The page is already in manual mode here, so the steps below type into the box without
    // choosing manual entry first.
    const QByteArray before = onvifConfig();

    oztest::typeInto(page->manualField(), QString());
    page->saveServerIpSelection();
    // The whole list is compared while this is the only message. Later checks use contains(),
    // since earlier bars may still be showing.
    EXPECT_EQ(oztest::infoBarTexts(window_.get()), QStringList{QStringLiteral("Please enter an IP address")});
    oztest::typeInto(page->manualField(), QStringLiteral("1.2.3.04"));
    page->saveServerIpSelection();
    EXPECT_TRUE(oztest::infoBarTexts(window_.get()).contains(QStringLiteral("Invalid IP address format")));
    // Neither refusal may touch the file, not even to write the same settings in another layout.
    EXPECT_EQ(onvifConfig(), before);

    oztest::typeInto(page->manualField(), QStringLiteral("  10.0.0.5  "));
    page->saveServerIpSelection();
    EXPECT_TRUE(oztest::infoBarTexts(window_.get()).contains(QStringLiteral("IP configuration saved successfully")));
    const QString onvif = QString::fromUtf8(onvifConfig());
    EXPECT_TRUE(onvif.contains(QStringLiteral("<server_ip>10.0.0.5</server_ip>"))) << onvif.toStdString();
    // The stream address in the same file changes along with server_ip and keeps the server's RTSP
    // port.
    EXPECT_TRUE(onvif.contains(QStringLiteral("rtsp://10.0.0.5:%1/screenlive").arg(server_.rtspPort())));
    // The address is kept in a second file as well, under a tag spelled without the underscore,
    // and one save must update both.
    EXPECT_TRUE(oztest::readFile(server_.file(QStringLiteral("rtsp.cfg"))).contains("<serverip>10.0.0.5</serverip>"));
    EXPECT_EQ(page->currentAddressBar()->title(), QStringLiteral("Current IP: 10.0.0.5"));
    // What a recorder must enter follows the saved address.
    OnvifConnectionCard *card = page->connectionCard();
    ASSERT_TRUE(waitForCondition([card] { return !card->isLoading(); }));
    EXPECT_EQ(card->value(Row::address), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(card->shownValue(Row::address), QStringLiteral("10.0.0.5"));

    // No configured address: nothing chosen, no "Current IP" bar; Save
    // asks for an adapter and writes nothing.
    QByteArray cleared = onvifConfig();
    // Only onvif.cfg is emptied. rtsp.cfg still holds the saved address, so the checks below also
    // show that the page does not fall back to it.
    cleared.replace("<server_ip>10.0.0.5</server_ip>", "<server_ip></server_ip>");
    oztest::writeFile(server_.file(QStringLiteral("onvif.cfg")), cleared);
    NetworkPage *fresh = open(kOneAdapter);
    EXPECT_FALSE(fresh->isManualMode());
    EXPECT_FALSE(fresh->chosenAddress());
    EXPECT_FALSE(fresh->currentAddressBar()->isVisible());
    fresh->saveServerIpSelection();
    EXPECT_EQ(oztest::infoBarTexts(window_.get()), QStringList{QStringLiteral("Please select a network adapter")});
    EXPECT_EQ(onvifConfig(), cleared);
    // The same Save succeeds once an adapter is chosen, with no typing needed.
    fresh->onInterfaceSelected(QStringLiteral("192.0.2.10"));
    fresh->saveServerIpSelection();
    EXPECT_TRUE(QString::fromUtf8(onvifConfig()).contains(QStringLiteral("<server_ip>192.0.2.10</server_ip>")));
}

TEST_F(NetworkPageTest, CardShowsThePortTheServerListensOnAndCopiesTheRealPassword)
{
    NetworkPage *page = open(kOneAdapter);
    OnvifConnectionCard *card = page->connectionCard();
    EXPECT_EQ(card->value(Row::port), QString::number(server_.httpPort()));
    const QString password = card->value(Row::password);
    ASSERT_FALSE(password.isEmpty());
    // The hidden password is shown as one bullet for each character, so a password of six
    // characters gives six bullets.
    EXPECT_EQ(card->shownValue(Row::password), QString(password.size(), QChar(0x2022)));
    card->copyButton(Row::password)->click();
    // The password is still hidden at this point, so the clipboard must get the real text and not
    // the bullets.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), password);
    EXPECT_TRUE(oztest::infoBarTexts(window_.get()).contains(QStringLiteral("Password copied to clipboard")));
    card->passwordToggle()->click();
    EXPECT_EQ(card->shownValue(Row::password), password);

    // Without http_port the server listens on server_port, else on 8000.
    QByteArray onvif = onvifConfig();
    // replace() changes nothing when the text is not found, so the element has to be spelled
    // exactly as the file has it. 8123 can then only come from server_port.
    onvif.replace(QByteArray("<http_port>") + QByteArray::number(server_.httpPort()) + "</http_port>",
                  "<server_port>8123</server_port>");
    oztest::writeFile(server_.file(QStringLiteral("onvif.cfg")), onvif);
    // The file was changed behind the card's back, so it has to be told to load again, and waited
    // for, before its port is read.
    card->loadConnectionDetails();
    ASSERT_TRUE(waitForCondition([card] { return !card->isLoading(); }));
    EXPECT_EQ(card->value(Row::port), QStringLiteral("8123"));
    onvif.replace("<server_port>8123</server_port>", "");
    oztest::writeFile(server_.file(QStringLiteral("onvif.cfg")), onvif);
    card->loadConnectionDetails();
    ASSERT_TRUE(waitForCondition([card] { return !card->isLoading(); }));
    EXPECT_EQ(card->value(Row::port), QStringLiteral("8000"));

    // No account: "-" for the name, eight dots for the hidden password,
    // copy buttons off.
    oztest::writeFile(server_.file(QStringLiteral("rtsp.cfg")), "<config><user><username>x</username></user></config>");
    // The toggle above left the password readable; it is hidden again so that the dots can be
    // checked.
    card->setPasswordShown(false);
    card->loadConnectionDetails();
    ASSERT_TRUE(waitForCondition([card] { return !card->isLoading(); }));
    EXPECT_EQ(card->shownValue(Row::username), QStringLiteral("-"));
    EXPECT_EQ(card->shownValue(Row::password), QString(8, QChar(0x2022)));
    EXPECT_FALSE(card->copyButton(Row::username)->isEnabled());
    EXPECT_FALSE(card->copyButton(Row::password)->isEnabled());
}

TEST_F(NetworkPageTest, ArabicPageReadsRightToLeft)
{
    NetworkPage *page = open(kOneAdapter, app::AppLocalizations::arabic());
    EXPECT_EQ(page->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(page->saveButton()->text(), QStringLiteral("حفظ إعدادات IP"));
    // It begins with a Latin word and still reads right to left.
    const QString current = page->currentAddressBar()->title();
    // The title carries invisible direction marks, which are taken out before the wording is
    // compared.
    EXPECT_EQ(oztest::withoutBidiMarks(current), QStringLiteral("IP الحالي: 127.0.0.1"));
    EXPECT_TRUE(current.isRightToLeft());
    page->connectionCard()->copyButton(Row::port)->click();
    EXPECT_TRUE(oztest::infoBarTexts(window_.get()).contains(QStringLiteral("تم نسخ المنفذ إلى الحافظة")));
}
