#pragma once
// The wizard's second step: full name, company, phone number and location.
// Every edit hands the trimmed values to the wizard; the wizard saves them
// at its finish.

#include "screens/localized.h"
#include "services/user_info_service.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace app {

class FormField;

class UserInfoForm : public Localized<QWidget> {
    Q_OBJECT
public:
    UserInfoForm(const std::optional<UserInfo> &initial, std::function<void(const UserInfo &)> onUserInfoChanged,
                 QWidget *parent = nullptr);

    // Sets or clears each box's error; true when all four pass.
    bool validateUserInfoStep();
    UserInfo currentUserInfo() const;

    FormField *nameField() const { return fields_[0]; }
    FormField *companyField() const { return fields_[1]; }
    FormField *phoneField() const { return fields_[2]; }
    FormField *locationField() const { return fields_[3]; }

    // The error key of each rule (nullptr: passes), on the trimmed text.
    static const char *nameError(const QString &text);
    static const char *companyError(const QString &text);
    static const char *phoneError(const QString &text);
    static const char *locationError(const QString &text);

protected:
    void retranslate() override;

private:
    void updateErrors();

    std::function<void(const UserInfo &)> onUserInfoChanged_;
    QLabel *title_;
    QLabel *subtitle_;
    FormField *fields_[4];
    const char *errors_[4] = {nullptr, nullptr, nullptr, nullptr};
};

} // namespace app
