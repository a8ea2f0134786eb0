/*
 * Centres a content panel on the modal overlay and builds a yes-or-no question on top of that.
 * open() constructs the dialog and then starts the base class's opening; from there placePanel()
 * runs on animation steps, area changes and layout requests, and the two setters trigger it as
 * well. confirm() assembles labels and buttons whose clicks complete the overlay, then turns the
 * awaited outcome into a bool.
 */
#include "platform/ui/modal_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/ui/overlay_panel.h"

namespace idealoom::platform {
namespace {

// The upper bound wins when the bounds cross, a case std::clamp leaves undefined: clampTo(500,
// 280, 220) gives max(220, 220) = 220.
int clampTo(int value, int low, int high) { return std::max(std::min(value, high), std::min(low, high)); }

}  // namespace

ModalDialog::ModalDialog(OverlayHost& host, QWidget* content, const DialogOptions& options)
    : ModalOverlay(host, content, options.owner),
      minimum_(options.minimumSize),
      maximum_(options.maximumSize),
      outer_(options.outerMargins) {
    setObjectName(QStringLiteral("dialog_scrim"));
    setDismissible(options.dismissible);
    setKeepOnOutsideClick(options.keepOnOutsideClick);
    panel()->setObjectName(options.objectName);
    panel()->setProperty("surface", QStringLiteral("dialog"));
    panel()->setCornerRadius(16);
    panel()->layout()->setContentsMargins(options.padding);
}

ModalDialog* ModalDialog::open(OverlayHost* host, QWidget* content, DialogOptions options) {
    if (!content)
        throw OverlayError("A dialog needs a content widget");
    if (!host)
        content->deleteLater();
    auto* dialog = new ModalDialog(OverlayHost::require(host), content, options);
    // Runs after construction because it calls the virtual placePanel(). The name is qualified
    // since the static open() hides the base one.
    dialog->ModalOverlay::open(options.initialFocus);
    return dialog;
}

void ModalDialog::setSizeLimits(QSize minimum, QSize maximum) {
    minimum_ = minimum;
    maximum_ = maximum;
    relayout();
}

void ModalDialog::setOuterMargins(QMargins margins) {
    outer_ = margins;
    relayout();
}

// The window always wins over the dialog's own minimum, so a small window never pushes the
// panel off screen.
void ModalDialog::placePanel(qreal) {
    // The panel vanishes at the first placement after finishing, so only the scrim fades out.
    // Progress is ignored, so the panel does not move while opening either.
    if (isFinished()) {
        panel()->hide();
        return;
    }
    const QRect available = rect().marginsRemoved(outer_);
    QLayout* layout = panel()->layout();
    layout->activate();
    const QSize hint = layout->sizeHint();
    // With 40 px side margins a 1000 px window leaves 920, so a 700 px hint is cut to the default
    // maximum of 560; a 300 px window leaves 220, which beats the minimum of 280. Height comes
    // second because wrapped text needs the final width.
    const int width = clampTo(hint.width(), minimum_.width(), std::min(maximum_.width(), available.width()));
    const int wanted = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : hint.height();
    const int height = clampTo(wanted, minimum_.height(), std::min(maximum_.height(), available.height()));
    const QRect box(available.x() + (available.width() - width) / 2,
                    available.y() + (available.height() - height) / 2, std::max(width, 0), std::max(height, 0));
    panel()->setGeometry(box);
    // The overlay paints a soft edge around the panel's geometry, so it must repaint when that
    // changes.
    update();
}

QCoro::Task<bool> confirm(OverlayHost* host, QString title, QString message, QString confirmLabel,
                          bool destructive) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto* heading = new QLabel(title, content);
    heading->setObjectName(QStringLiteral("dialog_title"));
    heading->setWordWrap(true);
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.4);
    heading->setFont(headingFont);
    column->addWidget(heading);
    if (!message.isEmpty()) {
        auto* text = new QLabel(message, content);
        text->setObjectName(QStringLiteral("dialog_message"));
        text->setWordWrap(true);
        text->setTextFormat(Qt::PlainText);
        column->addWidget(text);
    }
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), content);
    cancel->setObjectName(QStringLiteral("dialog_cancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    auto* accept = new QPushButton(confirmLabel, content);
    accept->setObjectName(QStringLiteral("dialog_confirm"));
    accept->setProperty("variant", QStringLiteral("filled"));
    accept->setProperty("destructive", destructive);
    // Outside a QDialog auto-default starts off, and Enter would not press the focused button.
    for (auto* button : {cancel, accept})
        button->setAutoDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(accept);
    column->addLayout(buttons);
    // closeEnclosing() climbs from the button to its overlay at click time, so the buttons can be
    // wired before the dialog exists.
    QObject::connect(cancel, &QPushButton::clicked, cancel, [cancel] { ModalOverlay::closeEnclosing(cancel, false); });
    QObject::connect(accept, &QPushButton::clicked, accept, [accept] { ModalOverlay::closeEnclosing(accept, true); });

    DialogOptions options;
    options.objectName = QStringLiteral("dialog_confirmation");
    options.initialFocus = destructive ? cancel : accept;
    auto asked = showModalDialog<bool>(host, content, std::move(options));
    const std::optional<bool> answer = co_await asked;
    co_return answer.value_or(false);
}

}  // namespace idealoom::platform
