#pragma once

#include <QMargins>
#include <QPointer>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

#include "platform/ui/modal_overlay.h"

namespace idealoom::platform {

// A sheet whose height the user drags by its handle, in shares of the window's height.
struct SheetSizes {
    qreal initialShare = 0.5;
    qreal minimumShare = 0.25;
    qreal maximumShare = 0.9;
};

struct SheetOptions {
    // False: neither the scrim, Escape nor dragging the handle down closes it.
    bool dismissible = true;
    QString objectName = QStringLiteral("bottom_sheet");
    QMargins padding{24, 4, 24, 24};
    int maximumWidth = 640;
    QPointer<QWidget> initialFocus;
    QPointer<QWidget> owner;
    // None: as tall as the content wants, at most maximumHeightShare. Set: opens at its initial
    // share and is resized between its minimum and maximum by the handle, whatever the content
    // wants; pulled below the minimum it slides down, and a dismissible sheet closes.
    std::optional<SheetSizes> sizes;
};

// A modal sheet rising from the bottom edge over a scrim: as tall as its content wants but at
// most three quarters of the window (or sized by SheetSizes), with a drag handle
// (`sheet_drag_handle`: a bar 36 × 4 with 8 above and below) on top; dragging it down by more
// than a third of the sheet's height dismisses a dismissible sheet.
class BottomSheet : public ModalOverlay {
    Q_OBJECT
public:
    static BottomSheet* open(OverlayHost* host, QWidget* content, SheetOptions options = {});

    // The greatest share of the window's height the sheet may take.
    static constexpr qreal maximumHeightShare = 0.75;

    // Used by the drag handle: how far the pointer has moved down (negative: up) since the press.
    void dragBy(int offset);
    void endDrag();
    // The sheet's height as a share of the window's, while it is resized by SheetSizes.
    std::optional<qreal> heightShare() const;

protected:
    void placePanel(qreal progress) override;

private:
    BottomSheet(OverlayHost& host, QWidget* content, const SheetOptions& options);

    int maximumWidth_;
    int dragOffset_ = 0;
    std::optional<SheetSizes> sizes_;
    qreal share_ = 0;
    std::optional<qreal> dragStartShare_;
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
