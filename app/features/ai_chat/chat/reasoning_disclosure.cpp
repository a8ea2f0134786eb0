/*
 * Stacks a clickable header over an indented text view and shows or hides that view. New content
 * and header clicks both end in one refresh, which redraws icon, colours, text and visibility from
 * the stored fields. The constructor sets neither icon nor text, so setContent has to run once
 * before the widget is complete.
 */
#include "features/ai_chat/chat/reasoning_disclosure.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "features/ai_chat/chat/chat_look.h"
#include "features/ai_chat/chat/reasoning_text.h"
#include "widgets/dialog_chrome_style.h"

namespace idealoom::chat_screen_internal {

ReasoningDisclosure::ReasoningDisclosure(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("reasoning_disclosure"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 4);
    column->setSpacing(2);
    toggle_ = new QToolButton(this);
    toggle_->setObjectName(QStringLiteral("reasoning-toggle"));
    toggle_->setText(QStringLiteral("Reasoning"));
    toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle_->setAutoRaise(true);
    toggle_->setCursor(Qt::PointingHandCursor);
    toggle_->setIconSize(QSize(16, 16));
    QFont font = toggle_->font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    toggle_->setFont(font);
    column->addWidget(toggle_, 0, Qt::AlignLeft);
    text_ = new ReasoningText(this);
    QFont small = text_->font();
    small.setPixelSize(12);
    text_->setFont(small);
    auto* indented = new QHBoxLayout;
    indented->setContentsMargins(18, 0, 0, 0);
    indented->addWidget(text_);
    column->addLayout(indented);
    connect(toggle_, &QToolButton::clicked, this, [this] {
        // Inverts what is shown now, not startsOpen_: with no choice yet and startsOpen_ true, the
        // first click stores false. Once choice_ holds a value, a later setContent can no longer
        // open or close the view.
        choice_ = !expanded();
        refresh();
    });
}

void ReasoningDisclosure::setContent(const QString& reasoning, const QColor& textColor, bool startsOpen) {
    reasoning_ = reasoning;
    textColor_ = textColor;
    startsOpen_ = startsOpen;
    refresh();
}

void ReasoningDisclosure::refresh() {
    const QColor muted = withAlpha(textColor_, 150);
    toggle_->setIcon(glyphIcon(expanded() ? glyph::expandLess : glyph::expandMore, muted, 16));
    QPalette palette = toggle_->palette();
    palette.setColor(QPalette::ButtonText, muted);
    palette.setColor(QPalette::WindowText, muted);
    toggle_->setPalette(palette);
    // HexArgb keeps the alpha of 150 in the colour; the default name() format would drop it and
    // the header text would come out opaque.
    toggle_->setStyleSheet(QStringLiteral("QToolButton { color: %1; }").arg(muted.name(QColor::HexArgb)));
    // Passed on even while collapsed, so the view keeps up with the reply and opening it has
    // nothing left to load.
    text_->setReasoning(reasoning_);
    // shownColor_ starts as an invalid colour, so the first valid one is applied; later refreshes
    // in the same colour leave the palette alone.
    if (shownColor_ != muted) {
        shownColor_ = muted;
        QPalette textPalette = text_->palette();
        textPalette.setColor(QPalette::Text, muted);
        text_->setPalette(textPalette);
    }
    text_->setVisible(expanded());
}

}  // namespace idealoom::chat_screen_internal
