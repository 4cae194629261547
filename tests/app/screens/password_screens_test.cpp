// The password dialogs over a real PasswordService in a temporary folder.

#include "screens/busy_button.h"
#include "screens/password_dialogs.h"
#include "screens/password_field.h"
#include "screens/screen_dialog.h"
#include "services/language.h"
#include "services/password_service.h"
#include "services/settings_service.h"

#include "server_test_env.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Runs the password dialogs against a PasswordService that keeps its data in a temporary folder,
// new for each test. The dialogs take their language from owner_ and act on passwords_, so SetUp()
// has to prepare both before a dialog is built. A test types into the fields, submits or cancels,
// then looks at the errors and the dialog result, and asks the same service which password now
// verifies. The members are destroyed in reverse order, so the folder outlives the service that
// uses it.
class PasswordScreensTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Only the support folder is created; the exe folder does not exist when the service is
        // initialised.
        QDir().mkpath(dir_.filePath("support"));
        passwords_.initialize(dir_.filePath("exe"), dir_.filePath("support"));
        app::setAppLocalizations(&owner_, app::AppLocalizations::english());
    }
    // Clears the box first, so a second call replaces the text instead of adding to it. The text
    // then arrives as key events, as from a user, which is what makes the dialogs react to typing.
    static void type(app::PasswordField *field, const QString &text)
    {
        field->lineEdit()->clear();
        QTest::keyClicks(field->lineEdit(), text);
    }

    QTemporaryDir dir_;
    app::PasswordService passwords_;
    QWidget owner_;
};

} // namespace

TEST(PasswordRules, PairAndChangeErrors)
{
    // An empty expected error means that none is reported. Three characters are one short of the
    // minimum, yet a matching confirmation gets no error of its own. An empty confirmation has its
    // own message and is not called a mismatch.
    struct Pair {
        const char *password;
        const char *confirmation;
        const char *passwordError;
        const char *confirmationError;
    } pairs[] = {
        {"", "", "Password is required", "Please confirm your password"},
        {"abc", "abc", "Password must be at least 4 characters", ""},
        {"abcd", "abcd", "", ""},
        {"abcd", "abce", "", "Passwords do not match"},
        {"abcd", "", "", "Please confirm your password"},
        {"ab d", "ab d", "", ""},   // blanks count as characters
    };
    for (const Pair &p : pairs) {
        const app::PasswordPairErrors e = app::validatePasswordPair(p.password, p.confirmation, true);
        EXPECT_EQ(e.password, p.passwordError) << p.password;
        EXPECT_EQ(e.confirmation, p.confirmationError) << p.password;
        // The star reads the first character, which is zero for an empty text, so valid() must be
        // true exactly when both expected errors are empty.
        EXPECT_EQ(e.valid(), !*p.passwordError && !*p.confirmationError);
    }
    const app::PasswordChangeErrors empty = app::validatePasswordChange("", "", "", true);
    EXPECT_EQ(empty.current, "Current password is required");
    EXPECT_EQ(empty.newPassword, "New password is required");
    EXPECT_EQ(empty.confirmation, "Please confirm your new password");
    // The last argument chooses the language, here Arabic. The new password is too short and its
    // confirmation differs, and both are reported at once. The current password only has to be
    // filled in: one character gives no error, since the minimum length applies to the new one.
    const app::PasswordChangeErrors arabic = app::validatePasswordChange("x", "abc", "abd", false);
    EXPECT_TRUE(arabic.current.isEmpty());
    EXPECT_EQ(arabic.newPassword, QStringLiteral("يجب أن تكون كلمة المرور 4 أحرف على الأقل"));
    EXPECT_EQ(arabic.confirmation, QStringLiteral("كلمات المرور غير متطابقة"));
    EXPECT_TRUE(app::validatePasswordChange("old1", "old1", "old1", true).valid());
}

TEST_F(PasswordScreensTest, SetDialogStoresExactlyWhatWasTypedAndCancelChangesNothing)
{
    {
        app::SetPasswordDialog dialog(passwords_, &owner_);
        dialog.show();
        EXPECT_EQ(dialog.passwordField()->lineEdit()->echoMode(), QLineEdit::Password);
        // The eye shows the text of its own box only.
        dialog.passwordField()->revealAction()->trigger();
        EXPECT_EQ(dialog.passwordField()->lineEdit()->echoMode(), QLineEdit::Normal);
        EXPECT_EQ(dialog.confirmationField()->lineEdit()->echoMode(), QLineEdit::Password);

        // Submitting with both boxes empty reports both errors in one go.
        QTest::mouseClick(dialog.setButton(), Qt::LeftButton);
        EXPECT_EQ(dialog.passwordField()->error(), "Password is required");
        EXPECT_EQ(dialog.confirmationField()->error(), "Please confirm your password");
        // Typing clears the error of its own box only.
        type(dialog.passwordField(), "Ab1 ");
        EXPECT_TRUE(dialog.passwordField()->error().isEmpty());
        EXPECT_FALSE(dialog.confirmationField()->error().isEmpty());
        type(dialog.confirmationField(), "Ab1 ");
        // Return in the confirmation box submits like the button. The text has four characters
        // only if its trailing blank counts.
        QTest::keyClick(dialog.confirmationField()->lineEdit(), Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    // The blank is part of the stored password: the text verifies with it and fails without it.
    EXPECT_TRUE(passwords_.verifyPassword("Ab1 "));
    EXPECT_FALSE(passwords_.verifyPassword("Ab1"));

    app::SetPasswordDialog cancelled(passwords_, &owner_);
    cancelled.show();
    // This pair would pass the checks, so cancelling is the only thing that keeps it from being
    // stored.
    type(cancelled.passwordField(), "other");
    type(cancelled.confirmationField(), "other");
    // A QDialog's result is Rejected from the start, so result() could not tell a cancelled dialog
    // from an untouched one. The signal proves that it was closed.
    QSignalSpy finished(&cancelled, &QDialog::finished);
    // The button is found by its English text. If the wording changes, nothing is clicked and the
    // count below fails.
    for (QPushButton *b : cancelled.findChildren<QPushButton *>())
        if (b->text() == "Cancel")
            QTest::mouseClick(b, Qt::LeftButton);
    // ASSERT, because the next line reads the first entry of the spy.
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0][0].toInt(), QDialog::Rejected);
    EXPECT_TRUE(passwords_.verifyPassword("Ab1 "));
}

// A wrong password is emptied from the box, which keeps the focus for the
// next try (the button that was clicked took it).
TEST_F(PasswordScreensTest, RequiredDialogEmptiesAWrongPasswordForAnotherTry)
{
    ASSERT_TRUE(passwords_.setPassword("right"));
    app::PasswordRequiredDialog dialog(passwords_, &owner_);
    dialog.show();
    // A widget reports focus only in the active window, so without this the hasFocus() check below
    // could fail for the wrong reason.
    QApplication::setActiveWindow(&dialog);
    QTest::mouseClick(dialog.unlockButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.passwordField()->error(), "Please enter your password");
    // Differs from the stored password only in the case of its first letter, so it also shows that
    // case matters.
    type(dialog.passwordField(), "Right");
    // Takes the focus away from the box, so the check below passes only if the dialog itself gives
    // it back.
    dialog.unlockButton()->setFocus();
    QTest::mouseClick(dialog.unlockButton(), Qt::LeftButton);
    // Read straight after the click with no wait, so this holds only while the dialog does its
    // checking inside the click. Moving that work to another thread would call for a wait here.
    EXPECT_EQ(dialog.passwordField()->error(), "Incorrect password");
    EXPECT_EQ(dialog.passwordField()->text(), "");
    EXPECT_TRUE(dialog.passwordField()->lineEdit()->hasFocus());
    EXPECT_FALSE(dialog.unlockButton()->isBusy());
    EXPECT_TRUE(dialog.isVisible());
    type(dialog.passwordField(), "right");
    QTest::keyClick(dialog.passwordField()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(PasswordScreensTest, ChangeDialogNeedsTheCurrentPassword)
{
    ASSERT_TRUE(passwords_.setPassword("current"));
    app::ChangePasswordDialog dialog(passwords_, &owner_);
    dialog.show();
    type(dialog.currentField(), "wrong");
    // The new pair is valid, which leaves the wrong current password as the only reason to refuse.
    type(dialog.newField(), "newer");
    type(dialog.confirmationField(), "newer");
    QTest::mouseClick(dialog.changeButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.currentField()->error(), "Incorrect current password");
    // The refused change must leave the old password in force.
    EXPECT_TRUE(passwords_.verifyPassword("current"));
    EXPECT_TRUE(dialog.isVisible());

    // The same password again is a valid change.
    type(dialog.currentField(), "current");
    type(dialog.newField(), "current");
    type(dialog.confirmationField(), "current");
    QTest::mouseClick(dialog.changeButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(passwords_.verifyPassword("current"));
}

TEST_F(PasswordScreensTest, FailedWriteEndsTheBusyStateWithAnError)
{
    app::SetPasswordDialog dialog(passwords_, &owner_);
    dialog.show();
    // password.dat cannot be written where a folder of that name stands.
    ASSERT_TRUE(QDir().mkpath(passwords_.passwordFilePath()));
    // Valid input, so the dialog gets past its own checks and the error can only come from the
    // write.
    type(dialog.passwordField(), "abcd");
    type(dialog.confirmationField(), "abcd");
    QTest::mouseClick(dialog.setButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.passwordField()->error(), "Failed to set password");
    // The button must come back from its busy state and be enabled, or the user could not try
    // again.
    EXPECT_FALSE(dialog.setButton()->isBusy());
    EXPECT_TRUE(dialog.setButton()->isEnabled());
    EXPECT_TRUE(dialog.isVisible());
}

// Errors under the boxes make the dialog taller; the boxes keep their
// height and every error is whole inside it, in both languages.
TEST_F(PasswordScreensTest, ErrorsGrowTheDialogAndLeaveTheBoxesTheirHeight)
{
    // The list holds pointers because an initializer list cannot hold references.
    for (const app::AppLocalizations *language : {&app::AppLocalizations::english(), &app::AppLocalizations::arabic()}) {
        // Set before the dialogs of this round are built, so that they are created in this
        // language.
        app::setAppLocalizations(&owner_, *language);
        app::PasswordSetupDialog offer(passwords_, app::SettingsService::instance(), &owner_);
        app::SetPasswordDialog set(passwords_, &owner_);
        app::ChangePasswordDialog change(passwords_, &owner_);
        // A new password too short, the other boxes empty: an error under
        // each box.
        const std::tuple<app::ScreenDialog *, app::PasswordField *, QPushButton *> dialogs[] = {
            {&offer, offer.passwordField(), offer.setButton()},
            {&set, set.passwordField(), set.setButton()}, {&change, change.newField(), change.changeButton()}};
        for (const auto &[dialog, newPassword, submit] : dialogs) {
            // The same checks run six times, for three dialogs in two languages; the name tells
            // which run failed.
            const std::string name = (dialog->objectName() + ' ' + language->localeName()).toStdString();
            dialog->show();
            // Sizes are only meaningful once the window is on screen and laid out.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog)) << name;
            type(newPassword, QStringLiteral("abc"));
            QTest::mouseClick(submit, Qt::LeftButton);
            const QList<app::PasswordField *> fields = dialog->findChildren<app::PasswordField *>();
            // The layout may need several passes of the event loop after the errors appear, so
            // this is polled until every field passes. An error label must be at least as tall as
            // its wrapped text needs at its present width: one that wraps to two lines but has the
            // height of one is cut off, and fails.
            const auto settled = [&] {
                for (app::PasswordField *field : fields) {
                    QLineEdit *box = field->lineEdit();
                    // Takes a label that is a direct child of the field, and relies on that being
                    // the error label. Another label placed directly in the field could be picked
                    // instead.
                    auto *error = field->findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
                    // The label's own position is relative to its field, so it is mapped to the
                    // dialog before being compared with the dialog's rectangle.
                    const QRect errorPlace(error->mapTo(dialog, QPoint(0, 0)), error->size());
                    if (box->height() < box->sizeHint().height() || !error->isVisible() ||
                        error->height() < error->heightForWidth(error->width()) ||
                        !dialog->rect().contains(errorPlace))
                        return false;
                }
                return true;
            };
            EXPECT_TRUE(oztest::waitForCondition(settled)) << name;
            // settled() gives one answer for several conditions. Repeating the height check shows
            // whether squeezed boxes were the cause, and by how much.
            for (app::PasswordField *field : fields)
                EXPECT_GE(field->lineEdit()->height(), field->lineEdit()->sizeHint().height()) << name;
            dialog->hide();
        }
    }
}
