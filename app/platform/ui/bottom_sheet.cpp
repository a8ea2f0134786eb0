/*
 * Builds a modal panel on the bottom edge and turns pointer movement on its handle into a new
 * height or a downward shift. The handle reports the distance since the press to dragBy(), which
 * updates share_ or dragOffset_ and requests a relayout; placePanel() reads both to compute the
 * geometry. endDrag() has to follow the last dragBy(), since it decides between dismissing and
 * returning to rest. Without SheetSizes a drag leaves the height alone and only slides the panel
 * down.
 */
#include "platform/ui/bottom_sheet.h"

#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "platform/ui/overlay_panel.h"

namespace idealoom::platform {
namespace {

class SheetDragHandle : public QWidget {
public:
    explicit SheetDragHandle(BottomSheet* sheet, QWidget* parent) : QWidget(parent), sheet_(sheet) {
        setObjectName(QStringLiteral("sheet_drag_handle"));
        setFixedHeight(kBarMargin + kBarHeight + kBarMargin);
        setCursor(Qt::OpenHandCursor);
        setForegroundRole(QPalette::Mid);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette().brush(foregroundRole()));
        const QRectF bar((width() - kBarWidth) / 2.0, kBarMargin, kBarWidth, kBarHeight);
        p.drawRoundedRect(bar, kBarHeight / 2.0, kBarHeight / 2.0);
    }
    void mousePressEvent(QMouseEvent* event) override {
        // Screen coordinates are used because the handle moves with the panel during a drag, so a
        // local position would shift under the pointer.
        startY_ = event->globalPosition().y();
        dragging_ = true;
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (dragging_)
            sheet_->dragBy(static_cast<int>(std::lround(event->globalPosition().y() - startY_)));
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (dragging_) {
            dragging_ = false;
            // The release position is applied first, so that endDrag() judges the offset where the
            // pointer was let go.
            sheet_->dragBy(static_cast<int>(std::lround(event->globalPosition().y() - startY_)));
            sheet_->endDrag();
        }
        event->accept();
    }

private:
    static constexpr int kBarWidth = 36;
    static constexpr int kBarHeight = 4;
    static constexpr int kBarMargin = 8;

    BottomSheet* sheet_;
    qreal startY_ = 0;
    bool dragging_ = false;
};

}  // namespace

BottomSheet::BottomSheet(OverlayHost& host, QWidget* content, const SheetOptions& options)
    : ModalOverlay(host, content, options.owner), maximumWidth_(options.maximumWidth), sizes_(options.sizes) {
    // std::clamp requires that minimumShare is not above maximumShare. An initial share outside
    // the range moves to the nearer limit.
    if (sizes_)
        share_ = std::clamp(sizes_->initialShare, sizes_->minimumShare, sizes_->maximumShare);
    setObjectName(QStringLiteral("sheet_scrim"));
    setDismissible(options.dismissible);
    panel()->setObjectName(options.objectName);
    panel()->setProperty("surface", QStringLiteral("sheet"));
    panel()->setCornerRadius(28);
    panel()->setRoundBottom(false);
    // The cast relies on the panel's layout being a QBoxLayout; index 0 puts the handle above the
    // content.
    auto* layout = static_cast<QBoxLayout*>(panel()->layout());
    layout->insertWidget(0, new SheetDragHandle(this, panel()));
    // The handle spans the full width; the padding applies to the content only.
    layout->setContentsMargins(0, 0, 0, options.padding.bottom());
    content->setContentsMargins(content->contentsMargins() +
                                QMargins(options.padding.left(), options.padding.top(), options.padding.right(), 0));
}

BottomSheet* BottomSheet::open(OverlayHost* host, QWidget* content, SheetOptions options) {
    if (!content)
        throw OverlayError("A bottom sheet needs a content widget");
    if (!host)
        content->deleteLater();
    auto* sheet = new BottomSheet(OverlayHost::require(host), content, options);
    sheet->ModalOverlay::open(options.initialFocus);
    return sheet;
}

void BottomSheet::dragBy(int offset) {
    if (isFinished())
        return;
    if (!sizes_) {
        if (!isDismissible())
            return;
        // An upward drag gives 0, so a sheet sized by its content cannot be pulled above its
        // resting place.
        dragOffset_ = std::max(offset, 0);
        relayout();
        return;
    }
    // The share at the start is kept until endDrag(), because each offset counts from the press;
    // applying it to the current share would add earlier movement again.
    if (!dragStartShare_)
        dragStartShare_ = share_;
    const qreal height = std::max(1, this->height());
    // In a window 800 high, dragging 300 down from share 0.5 wants 0.5 - 0.375 = 0.125. With a
    // minimum of 0.25 the share stops there, and the remaining 0.125 becomes a shift of 100 pixels
    // if the sheet is dismissible.
    const qreal wanted = *dragStartShare_ - offset / height;
    share_ = std::clamp(wanted, sizes_->minimumShare, sizes_->maximumShare);
    // Below the minimum the sheet slides down instead, towards closing.
    const qreal below = sizes_->minimumShare - wanted;
    dragOffset_ = isDismissible() && below > 0 ? static_cast<int>(std::lround(below * height)) : 0;
    relayout();
}

void BottomSheet::endDrag() {
    if (isFinished())
        return;
    dragStartShare_.reset();
    // Integer division sets the limit: a panel 200 high returns to its place at an offset of 66
    // and is dismissed at 67.
    if (isDismissible() && dragOffset_ > panel()->height() / 3) {
        dismiss();
        return;
    }
    dragOffset_ = 0;
    relayout();
}

std::optional<qreal> BottomSheet::heightShare() const {
    if (!sizes_)
        return std::nullopt;
    return share_;
}

// Progress 0 puts the panel wholly below the window's edge, 1 at its resting place. For example,
// content wanting 700 in a window 800 high is capped at 600, which leaves a rest of 200; at
// progress 0.5 the top is at 200 + 300 = 500, plus any drag offset. The cap does not apply to a
// sheet with SheetSizes.
void BottomSheet::placePanel(qreal progress) {
    QLayout* layout = panel()->layout();
    layout->activate();
    const int width = std::min(maximumWidth_, this->width());
    const int wanted = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->sizeHint().height();
    const int height = sizes_ ? static_cast<int>(std::lround(this->height() * share_))
                              : std::min(wanted, static_cast<int>(this->height() * maximumHeightShare));
    const int rest = this->height() - height;
    const int hiddenBy = static_cast<int>(std::lround((1 - progress) * height));
    panel()->setGeometry((this->width() - width) / 2, rest + hiddenBy + dragOffset_, width, height);
    update();
}

}  // namespace idealoom::platform
