#pragma once
// The wizard's first step: Arabic or English. A choice takes effect in the
// whole application at once (through the wizard) and is saved at once.

#include "screens/localized.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QLabel;
class QVariantAnimation;

namespace app {

// One language: its own name, its name in the other language, a language
// symbol at the start and a check mark at the end when selected. The
// texts are the same in both interface languages.
class LanguageTile : public QAbstractButton {
    Q_OBJECT
public:
    LanguageTile(const QString &ownName, const QString &otherName, const QString &code, QWidget *parent = nullptr);
    QString code() const { return code_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString ownName_;
    QString otherName_;
    QString code_;
    bool selected_ = false;
    qreal level_ = 0;   // 0 unselected .. 1 selected, animated
    QVariantAnimation *animation_;
};

class LanguageStep : public Localized<QWidget> {
    Q_OBJECT
public:
    // `locale`: the wizard's locale; `onSelected` runs with a tile's code on
    // every tap, also of the selected tile.
    LanguageStep(const QString &locale, std::function<void(const QString &)> onSelected, QWidget *parent = nullptr);

    void setLocale(const QString &locale);
    LanguageTile *arabicTile() const { return arabic_; }
    LanguageTile *englishTile() const { return english_; }

protected:
    void retranslate() override;

private:
    QLabel *title_;
    QLabel *subtitle_;
    LanguageTile *arabic_;
    LanguageTile *english_;
};

} // namespace app
