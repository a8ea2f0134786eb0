#pragma once

#include <qcoro/qcorotask.h>
#include <QSize>
#include <QToolButton>
#include <functional>

#include "platform/ui/modal_dialog.h"

namespace idealoom {

namespace platform {
class OverlayHost;
}

// The named arguments of collapsedDialogMaxHeight, with its defaults.
struct CollapsedHeightLimits {
    qreal fraction = 0.75;
    qreal max = 700;
    qreal preferredMin = 440;  // never above max
};

// The greatest height of a dialog that is not expanded, in logical pixels, for a window size.
qreal collapsedDialogMaxHeight(QSizeF window, CollapsedHeightLimits limits = {});

struct DialogSizeLimits {
    QSize minimum;
    QSize maximum;
    bool operator==(const DialogSizeLimits&) const = default;
};

// Exactly the window when expanded, else the dialog's own limits unchanged.
DialogSizeLimits expandableDialogConstraints(DialogSizeLimits own, bool expanded, QSize window);

// The usual distance of a dialog from the window's edges: none while expanded.
QMargins dialogOuterMargins(bool expanded);

// Gives an open dialog the limits and margins of its expanded state for the current window.
void applyDialogExpansion(platform::ModalDialog* dialog, DialogSizeLimits own, bool expanded);

// Opens `content` in a modal dialog and waits until it closes. `applyLimits` runs once the dialog
// is open and again whenever the window changes size, never after `content` is gone.
QCoro::Task<void> showSizeLimitedDialog(platform::OverlayHost* host, QWidget* content,
                                        platform::DialogOptions options, std::function<void()> applyLimits);

// The icon button that expands a dialog to the window and back; pressing it reports the
// opposite state through changed(), and the dialog answers with setExpanded().
class DialogExpandButton : public QToolButton {
    Q_OBJECT
public:
    explicit DialogExpandButton(bool expanded = false, int iconSize = 18, QWidget* parent = nullptr);

    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded);

signals:
    void changed(bool expanded);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    bool expanded_;
    int iconSize_;
};

}  // namespace idealoom
