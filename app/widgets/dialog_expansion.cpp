/*
 * Sizes dialogs that switch between their own limits and the whole window. A click on the button
 * only emits the opposite state, and its icon changes when the dialog answers through
 * setExpanded(). applyDialogExpansion() turns a state into margins and size limits, and
 * showSizeLimitedDialog() runs the caller's limits again each time the host's area changes.
 */
#include "widgets/dialog_expansion.h"

#include <QEvent>
#include <algorithm>

#include "platform/theme/color_scheme.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/overlay_host.h"
#include "widgets/dialog_chrome_style.h"

namespace idealoom {

// With the default limits, a window of 1000 x 800 has 736 available and gets 0.75 of 800, which is
// 600. At 1000 x 400 both bounds shrink to the 336 available, so the result is 336 and not 300.
qreal collapsedDialogMaxHeight(QSizeF window, CollapsedHeightLimits limits) {
    const qreal available = window.height() - 64;
    if (available <= 0)
        return window.height();
    if (window.width() < 600)
        return available * 0.94;
    // As long as preferredMin is not above max, lower cannot exceed upper, which std::clamp
    // requires.
    const qreal lower = std::min(limits.preferredMin, available);
    const qreal upper = std::min(limits.max, available);
    return std::clamp(window.height() * limits.fraction, lower, upper);
}

DialogSizeLimits expandableDialogConstraints(DialogSizeLimits own, bool expanded, QSize window) {
    if (!expanded)
        return own;
    return {window, window};
}

QMargins dialogOuterMargins(bool expanded) { return expanded ? QMargins() : QMargins(40, 24, 40, 24); }

void applyDialogExpansion(platform::ModalDialog* dialog, DialogSizeLimits own, bool expanded) {
    if (!dialog)
        return;
    const DialogSizeLimits limits = expandableDialogConstraints(own, expanded, dialog->size());
    dialog->setOuterMargins(dialogOuterMargins(expanded));
    dialog->setSizeLimits(limits.minimum, limits.maximum);
}

DialogExpandButton::DialogExpandButton(bool expanded, int iconSize, QWidget* parent)
    : QToolButton(parent), expanded_(expanded), iconSize_(iconSize) {
    setObjectName(QStringLiteral("dialog_expand_button"));
    setIconSize(QSize(iconSize_, iconSize_));
    setAutoRaise(true);
    connect(this, &QToolButton::clicked, this, [this] { emit changed(!expanded_); });
    refresh();
}

void DialogExpandButton::setExpanded(bool expanded) {
    // No signal is emitted from here, so answering changed() with this call cannot loop.
    if (expanded == expanded_)
        return;
    expanded_ = expanded;
    refresh();
}

void DialogExpandButton::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    // The icon is painted in a colour chosen from the palette, so a new palette needs a new icon.
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

void DialogExpandButton::refresh() {
    setToolTip(expanded_ ? QStringLiteral("Restore size") : QStringLiteral("Expand to window"));
    const QColor color = chromeScheme(this).onSurfaceVariant;
    setIcon(glyphIcon(expanded_ ? glyphs::closeFullscreen : glyphs::openInFull, color, iconSize_));
}

QCoro::Task<void> showSizeLimitedDialog(platform::OverlayHost* host, QWidget* content,
                                        platform::DialogOptions options, std::function<void()> applyLimits) {
    auto* dialog = platform::ModalDialog::open(host, content, std::move(options));
    // The content is the connection's context, so a resize after it is gone calls nothing.
    QObject::connect(host, &platform::OverlayHost::areaChanged, content, applyLimits);
    // The connection has its own copy; this call sets the first limits, before any change of area.
    applyLimits();
    auto outcome = dialog->result();
    co_await outcome;
}

}  // namespace idealoom
