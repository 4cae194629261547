/*
 * Turns a few colours and measures into the palette, style sheets, fonts and event filters that
 * the screens put on their widgets. The styling functions set their values once and keep no record
 * of the widget. What has to go on working lives in QObjects: one wheel filter owned by the
 * application, and one aligner owned by its text box. A ScrollPage builds its column in the
 * constructor, takes cards through addCard and is closed by finish after the last one.
 */
#include "screens/screen_style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QStyleFactory>
#include <QVBoxLayout>

namespace app {

QString colorName(const QColor &color)
{
    return color.name(QColor::HexRgb).toUpper();
}

QColor tint(const QColor &color, double amount)
{
    // The distance from white is scaled and 0.5 rounds the result: a channel of 0 at amount 0.55
    // gives 255 - 140.25 + 0.5 = 115.25, cut to 115. An amount outside 0 to 1 can push a channel
    // out of 0 to 255.
    const auto mix = [amount](int c) { return int(255 - (255 - c) * amount + 0.5); };
    return QColor(mix(color.red()), mix(color.green()), mix(color.blue()));
}

void applyLightTheme()
{
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QPalette p;
    const QColor window(0xF3, 0xF3, 0xF3), base(Qt::white), text(0x1B, 0x1B, 0x1B);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0xF9, 0xF9, 0xF9));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x8A, 0x8A, 0x8A));
    p.setColor(QPalette::Button, QColor(0xFB, 0xFB, 0xFB));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Highlight, colors::accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, colors::info);
    p.setColor(QPalette::Light, Qt::white);
    p.setColor(QPalette::Midlight, QColor(0xE5, 0xE5, 0xE5));
    p.setColor(QPalette::Mid, QColor(0xC8, 0xC8, 0xC8));
    p.setColor(QPalette::Dark, QColor(0xA0, 0xA0, 0xA0));
    // Setting a role without a group writes it for all groups, so the grey for disabled text has
    // to come after the general colours or it would be overwritten.
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
        p.setColor(QPalette::Disabled, role, QColor(0xA0, 0xA0, 0xA0));
    QApplication::setPalette(p);
}

Card::Card(QWidget *parent) : QFrame(parent), body_(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("card"));
    // The selector names the object because a QLabel is a QFrame too: a plain QFrame rule would
    // draw the border around the labels inside the card.
    setStyleSheet(QStringLiteral("QFrame#card { background: white; border: 1px solid #E0E0E0; border-radius: 8px; }"));
    body_->setContentsMargins(20, 20, 20, 20);
    body_->setSpacing(10);
}

ScrollPage::ScrollPage(QWidget *parent) : QScrollArea(parent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto *inner = new QWidget;
    inner->setObjectName(QStringLiteral("pageBody"));
    inner->setStyleSheet(QStringLiteral("QWidget#pageBody { background: transparent; }"));
    content_ = new QVBoxLayout(inner);
    content_->setContentsMargins(24, 16, 24, 24);
    content_->setSpacing(16);
    header_ = new QLabel(inner);
    setTextStyle(header_, TextStyle::header);
    content_->addWidget(header_);
    // The layout is already on the inner widget here, as QScrollArea requires for it to be shown.
    // The area takes ownership of the widget.
    setWidget(inner);
    viewport()->setAutoFillBackground(false);
}

Card *ScrollPage::addCard()
{
    auto *card = new Card(widget());
    content_->addWidget(card);
    return card;
}

void ScrollPage::finish()
{
    // The stretch takes the spare height, so the cards stay at the top. A card added after this
    // call would stand below the stretch.
    content_->addStretch(1);
}

void setTextStyle(QLabel *label, TextStyle style)
{
    QFont font = QApplication::font();
    // A font sized in pixels reports -1 points, and 10 stands in for it. From 10 points the header
    // becomes 20, the title 16, the subtitle 13 and the caption 9.
    const qreal base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    switch (style) {
    case TextStyle::header:
        font.setPointSizeF(base * 2.0);
        font.setWeight(QFont::DemiBold);
        break;
    case TextStyle::title:
        font.setPointSizeF(base * 1.6);
        font.setWeight(QFont::DemiBold);
        break;
    case TextStyle::subtitle:
        font.setPointSizeF(base * 1.3);
        font.setWeight(QFont::DemiBold);
        break;
    case TextStyle::body:
        break;
    case TextStyle::caption:
        font.setPointSizeF(base * 0.9);
        break;
    case TextStyle::bold:
        font.setWeight(QFont::Bold);
        break;
    }
    label->setFont(font);
}

void makeFilledButton(QAbstractButton *button, const QColor &color)
{
    const QString c = colorName(color);
    const QString hover = colorName(color.darker(110));
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 4px;"
                                         " padding: 7px 16px; text-align: center; }"
                                         "QPushButton:hover { background: %2; }"
                                         "QPushButton:disabled { background: %3; color: #F0F0F0; }")
                              .arg(c, hover, colorName(tint(color, 0.55))));
}

namespace {

// Hands every wheel event over a control on to its parents (an event
// ignored by a filter goes on to the parent widget).
class WheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true keeps the event from the control, whose own handler would otherwise take the
    // wheel as a change of value.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::Wheel)
            return false;
        event->ignore();
        return true;
    }
};

// Keeps one box's alignment: a non-absolute alignment that Qt mirrors for
// right-to-left text, chosen so that the result is the layout's start side.
class LayoutAligner : public QObject {
public:
    // The name is how alignToLayout finds an aligner again before its static_cast, so no other
    // direct child of the box may carry it.
    static constexpr char kName[] = "layoutAligner";

    explicit LayoutAligner(QLineEdit *edit) : QObject(edit), edit_(edit)
    {
        setObjectName(QLatin1String(kName));
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textChanged, this, &LayoutAligner::apply);
        apply();
    }

    void apply()
    {
        const QString shown = edit_->text().isEmpty() ? edit_->placeholderText() : edit_->text();
        const bool textRightToLeft = shown.isRightToLeft();
        // The box mirrors its alignment when its text runs right to left, and this undoes that
        // where needed. In an Arabic layout, Latin text gets AlignRight, unmirrored, and Arabic
        // text gets AlignLeft, mirrored: both stand on the right.
        const Qt::Alignment side = textRightToLeft == edit_->isRightToLeft() ? Qt::AlignLeft : Qt::AlignRight;
        const Qt::Alignment wanted = side | (edit_->alignment() & Qt::AlignVertical_Mask);
        if (edit_->alignment() != wanted)
            edit_->setAlignment(wanted);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::Show ||
            event->type() == QEvent::Polish)
            apply();
        return false;
    }

private:
    QLineEdit *edit_;
};

} // namespace

void alignToLayout(QLineEdit *edit)
{
    if (QObject *aligner = edit->findChild<QObject *>(QLatin1String(LayoutAligner::kName), Qt::FindDirectChildrenOnly))
        static_cast<LayoutAligner *>(aligner)->apply();
    else
        new LayoutAligner(edit);
}

void passWheelToPage(QWidget *control)
{
    // One filter serves all controls. The QPointer turns null when the application object deletes
    // the filter, so a later application gets a new one.
    static QPointer<WheelGuard> guard;
    if (!guard)
        guard = new WheelGuard(QCoreApplication::instance());
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(guard);
}

// Nothing has scrolled yet when this returns. The widget is the timer's context, so the call is
// dropped if the widget is destroyed first.
void scrollIntoView(QWidget *widget)
{
    // Queued behind the layout requests the widget's showing posted; they
    // are handled first so the widget stands where it will be drawn.
    QTimer::singleShot(0, widget, [widget] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        for (QWidget *p = widget->parentWidget(); p; p = p->parentWidget()) {
            if (auto *area = qobject_cast<QScrollArea *>(p)) {
                if (area->widget() && area->widget()->isAncestorOf(widget))
                    area->ensureWidgetVisible(widget, 0, 16);
                return;
            }
        }
    });
}

} // namespace app
