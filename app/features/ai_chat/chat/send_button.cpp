/*
 * Keeps two pages of equal size in a stack, one to send and one to stop, so switching never moves
 * the layout around it. Clicks only run the callbacks given at construction; the page changes when
 * the owner calls setGenerating. The send page's colours come from the colour scheme and are set
 * again on a palette change.
 */
#include "features/ai_chat/chat/send_button.h"

#include <QEvent>

#include "features/ai_chat/chat/chat_look.h"
#include "features/ai_chat/chat/glyph_button.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/busy_indicator.h"
#include "widgets/dialog_chrome_style.h"

namespace idealoom::chat_screen_internal {

SendButton::SendButton(std::function<void()> onSend, std::function<void()> onStop, QWidget* parent)
    : QStackedWidget(parent) {
    setObjectName(QStringLiteral("chat_send_stack"));
    send_ =
        new GlyphButton(QStringLiteral("chat_send_button"), glyph::send, QStringLiteral("Send"), 20, this);
    send_->setProperty("variant", QStringLiteral("filled"));
    send_->setAutoRaise(false);
    send_->setFixedSize(40, 40);
    stopHolder_ = new QWidget(this);
    stopHolder_->setFixedSize(40, 40);
    stop_ = new GlyphButton(QStringLiteral("chat-stop-button"), glyph::stop,
                            QStringLiteral("Stop generating"), 16, stopHolder_);
    stop_->setGeometry(4, 4, 32, 32);
    // Created after the stop button, so it is drawn on top of it; being transparent for mouse
    // events, it lets clicks through to the button. Both are centred in the 40 pixel holder: (40 -
    // 24) / 2 = 8 here, (40 - 32) / 2 = 4 for the button.
    ring_ = new platform::BusyIndicator(stopHolder_, 24);
    ring_->setObjectName(QStringLiteral("chat_stop_ring"));
    ring_->setAttribute(Qt::WA_TransparentForMouseEvents);
    ring_->setGeometry(8, 8, 24, 24);
    // The first page added becomes the current one, so the widget starts out showing send.
    addWidget(send_);
    addWidget(stopHolder_);
    setFixedSize(40, 40);
    // Both callbacks are called unchecked, so they must not be empty: an empty std::function
    // throws when called.
    connect(send_, &QToolButton::clicked, this, [onSend = std::move(onSend)] { onSend(); });
    connect(stop_, &QToolButton::clicked, this, [onStop = std::move(onStop)] { onStop(); });
    restyle();
}

void SendButton::setGenerating(bool generating) {
    setCurrentWidget(generating ? stopHolder_ : static_cast<QWidget*>(send_));
}

void SendButton::changeEvent(QEvent* event) {
    QStackedWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

void SendButton::restyle() {
    const platform::ColorScheme& scheme = chromeScheme(this);
    send_->setGlyphColor(scheme.onPrimary);
    // The colour is written into the style sheet as a fixed value, so a new scheme needs a new
    // sheet. A radius of 20 is half the button's 40 pixels, which makes it a circle.
    send_->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 20px; }")
                             .arg(scheme.primary.name()));
}

}  // namespace idealoom::chat_screen_internal
