#pragma once

#include <QMargins>
#include <QPointer>
#include <QSize>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

#include "platform/ui/modal_overlay.h"

namespace idealoom::platform {

struct DialogOptions {
    // False: neither a click outside nor Escape closes it; only its content can.
    bool dismissible = true;
    // While this answers true, a click outside leaves the dialog open (Escape still closes it):
    // for dialogs whose typed text a stray click would otherwise throw away.
    std::function<bool()> keepOnOutsideClick;
    QString objectName = QStringLiteral("dialog");
    // Inside the panel, around the content.
    QMargins padding{24, 24, 24, 24};
    // Kept free between the panel and the window's edges.
    QMargins outerMargins{40, 24, 40, 24};
    QSize minimumSize{280, 0};
    QSize maximumSize{560, QWIDGETSIZE_MAX};
    // Receives focus on opening; else the first focusable widget of the content.
    QPointer<QWidget> initialFocus;
    // When this widget (typically the screen that asked) is destroyed, the dialog is dismissed.
    QPointer<QWidget> owner;
};

// An in-window modal dialog: the content, centred on a scrim, sized to its size hint within the
// size limits and the window less the outer margins, re-placed when either changes. Limits and
// margins can change while it is open (how a dialog expands to the whole window and back).
class ModalDialog : public ModalOverlay {
    Q_OBJECT
public:
    // Opens `content` (which the dialog takes over) on the host; await result() for the outcome.
    static ModalDialog* open(OverlayHost* host, QWidget* content, DialogOptions options = {});

    void setSizeLimits(QSize minimum, QSize maximum);
    void setOuterMargins(QMargins margins);
    QSize maximumDialogSize() const { return maximum_; }
    QMargins outerMargins() const { return outer_; }

protected:
    void placePanel(qreal progress) override;

private:
    ModalDialog(OverlayHost& host, QWidget* content, const DialogOptions& options);

    QSize minimum_;
    QSize maximum_;
    QMargins outer_;
};

// Opens a dialog and awaits it: the value the content passed to close(result) converted to R,
// or std::nullopt when it was dismissed. Content closes it with
// `ModalOverlay::closeEnclosing(this, value)`. Parameters are taken by value: it is a coroutine.
template <typename R>
QCoro::Task<std::optional<R>> showModalDialog(OverlayHost* host, QWidget* content, DialogOptions options = {}) {
    auto outcome = ModalDialog::open(host, content, std::move(options))->result();
    const std::optional<QVariant> value = co_await outcome;
    co_return overlayResultAs<R>(value);
}

// Asks a yes-or-no question: true only when the confirm button (`dialog_confirm`) is pressed;
// the cancel button (`dialog_cancel`, labelled "Cancel"), Escape and a click outside answer
// false. A destructive confirm button carries the property destructive=true, which the theme
// fills with the error colour, and then Cancel holds the initial focus.
QCoro::Task<bool> confirm(OverlayHost* host, QString title, QString message, QString confirmLabel,
                          bool destructive = false);

}  // namespace idealoom::platform
