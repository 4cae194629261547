/*
 * Offers the two languages as painted tiles and reports a click through a callback. A click does
 * not select the tile by itself: the selection changes when setLocale is called with the new code.
 * A tile then runs its level between 0 and 1, and paintEvent derives the border, fill and text
 * colours from that level.
 */
#include "screens/language_step.h"

#include "screens/card_frame.h"
#include "screens/screen_style.h"
#include "screens/form_symbols.h"
#include "screens/screen_icons.h"

#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace app {

namespace {
const TextTable kTexts{
    {"languageStep.title", "Choose Language", "اختر اللغة"},
    {"languageStep.subtitle", "Select the application interface language", "اختر لغة واجهة التطبيق"},
};

QColor mix(const QColor &from, const QColor &to, qreal t)
{
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t, from.greenF() + (to.greenF() - from.greenF()) * t,
                            from.blueF() + (to.blueF() - from.blueF()) * t, from.alphaF() + (to.alphaF() - from.alphaF()) * t);
}
} // namespace

LanguageTile::LanguageTile(const QString &ownName, const QString &otherName, const QString &code, QWidget *parent)
    : QAbstractButton(parent), ownName_(ownName), otherName_(otherName), code_(code),
      animation_(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("languageTile_") + code);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(ownName);
    animation_->setDuration(200);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        level_ = v.toReal();
        update();
    });
}

void LanguageTile::setSelected(bool selected)
{
    // setLocale calls this on both tiles each time, so an unchanged tile must not restart its
    // fade.
    if (selected == selected_)
        return;
    selected_ = selected;
    animation_->stop();
    // Starts from the level now shown, so a change in mid-fade does not jump: a tile deselected at
    // 0.6 runs from 0.6 to 0.
    animation_->setStartValue(level_);
    animation_->setEndValue(selected ? 1.0 : 0.0);
    animation_->start();
}

QSize LanguageTile::sizeHint() const
{
    return {360, 72};
}

void LanguageTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor grey(0xD0, 0xD0, 0xD0);
    QColor tint = colors::accent;
    tint.setAlphaF(0.08);
    const qreal border = 1 + level_;   // the selected border is twice as wide
    // A pen is centred on its path, so the frame is inset by half its width, 0.5 unselected and 1
    // selected, to keep the stroke inside the tile.
    const QRectF frame = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    p.setPen(QPen(mix(grey, colors::accent, level_), border));
    p.setBrush(mix(QColor(255, 255, 255), tint.toRgb(), level_));
    p.drawRoundedRect(frame, 8, 8);

    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int iconSize = 28;
    const QColor strong = mix(QColor(0x21, 0x21, 0x21), colors::accent, level_);
    // In a tile 360 x 72 the symbol is at x = 16, or at 360 - 16 - 28 = 316 from right to left,
    // with y = 22.
    QRect iconRect(rtl ? width() - 16 - iconSize : 16, (height() - iconSize) / 2, iconSize, iconSize);
    p.drawPixmap(iconRect, glyphPixmap(Glyph::web, strong, iconSize, devicePixelRatioF()));
    const int textStart = 16 + iconSize + 14;
    // The 48 keeps the check mark's end free: 16 margin, 22 mark and a gap of 10. At width 360 the
    // text is 254 wide and starts at 58, or at 48 from right to left, which leaves 14 before the
    // symbol.
    const QRect textRect = rtl ? QRect(48, 10, width() - textStart - 48, height() - 20)
                               : QRect(textStart, 10, width() - textStart - 48, height() - 20);
    QFont first = font();
    first.setBold(true);
    first.setPointSizeF(first.pointSizeF() * 1.15);
    p.setFont(first);
    p.setPen(strong);
    // Absolute: the painter would mirror a plain left or right once more.
    const Qt::Alignment side = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute;
    // The own name takes the upper half of the text area and the other name the lower: at height
    // 72, 10 to 36 and 36 to 62.
    p.drawText(textRect.adjusted(0, 0, 0, -textRect.height() / 2), side | Qt::AlignVCenter, ownName_);
    QFont second = font();
    second.setPointSizeF(second.pointSizeF() * 0.9);
    p.setFont(second);
    p.setPen(colors::muted);
    p.drawText(textRect.adjusted(0, textRect.height() / 2, 0, 0), side | Qt::AlignVCenter, otherName_);
    // Follows selected_, not the level, so the mark appears or goes at once while the colours
    // still fade.
    if (selected_) {
        const int s = 22;
        QRect checkRect(rtl ? 16 : width() - 16 - s, (height() - s) / 2, s, s);
        p.drawPixmap(checkRect, formSymbolPixmap(FormSymbol::check, colors::accent, s, devicePixelRatioF()));
    }
}

LanguageStep::LanguageStep(const QString &locale, std::function<void(const QString &)> onSelected, QWidget *parent)
    : Localized<QWidget>(parent), title_(makeHeading(this, TextStyle::title)), subtitle_(makeSecondaryLabel(this)),
      arabic_(new LanguageTile(QStringLiteral("العربية"), QStringLiteral("Arabic"), QStringLiteral("ar"), this)),
      english_(new LanguageTile(QStringLiteral("English"), QStringLiteral("الإنجليزية"), QStringLiteral("en"), this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(title_);
    column->addWidget(subtitle_);
    column->addSpacing(8);
    column->addWidget(arabic_);
    column->addWidget(english_);
    column->addStretch(1);
    // Each connection keeps its own copy of the callback, so it stays valid after the constructor
    // returns. It is called unchecked and must not be empty.
    for (LanguageTile *tile : {arabic_, english_})
        connect(tile, &LanguageTile::clicked, this, [onSelected, tile] { onSelected(tile->code()); });
    setLocale(locale);
    // Sets the heading texts for the first time; until then both labels are empty.
    retranslateNow();
}

void LanguageStep::setLocale(const QString &locale)
{
    // The codes are compared exactly, so a locale such as "en_US" selects neither tile.
    arabic_->setSelected(locale == arabic_->code());
    english_->setSelected(locale == english_->code());
}

void LanguageStep::retranslate()
{
    // Only the heading and the grey line change; the tiles keep the names given at construction.
    title_->setText(text("languageStep.title"));
    subtitle_->setText(text("languageStep.subtitle"));
}

} // namespace app
