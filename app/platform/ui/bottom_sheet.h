#pragma once

#include <QMargins>
#include <QPointer>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

#include "platform/ui/modal_overlay.h"

namespace idealoom::platform {

struct SheetOptions {
    // False: neither the scrim, Escape nor dragging the handle down closes it.
    bool dismissible = true;
    QString objectName = QStringLiteral("bottom_sheet");
    QMargins padding{24, 4, 24, 24};
    int maximumWidth = 640;
    QPointer<QWidget> initialFocus;
    QPointer<QWidget> owner;
};

// A modal sheet rising from the bottom edge over a scrim: as tall as its content wants but at
// most three quarters of the window, with a drag handle (`sheet_drag_handle`) on top; dragging
// it down by more than a third of the sheet's height dismisses a dismissible sheet.
class BottomSheet : public ModalOverlay {
    Q_OBJECT
public:
    static BottomSheet* open(OverlayHost* host, QWidget* content, SheetOptions options = {});

    // The greatest share of the window's height the sheet may take.
    static constexpr qreal maximumHeightShare = 0.75;

    // Used by the drag handle: how far the sheet is pulled below its resting place.
    void dragBy(int offset);
    void endDrag();

protected:
    void placePanel(qreal progress) override;

private:
    BottomSheet(OverlayHost& host, QWidget* content, const SheetOptions& options);

    int maximumWidth_;
    int dragOffset_ = 0;
};

// Opens a sheet and awaits it, like showModalDialog: the content's close(result) converted to
// R, or std::nullopt when dismissed.
template <typename R>
QCoro::Task<std::optional<R>> showBottomSheet(OverlayHost* host, QWidget* content, SheetOptions options = {}) {
    auto outcome = BottomSheet::open(host, content, std::move(options))->result();
    const std::optional<QVariant> value = co_await outcome;
    co_return overlayResultAs<R>(value);
}

}  // namespace idealoom::platform
