#pragma once

#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <chrono>
#include <optional>

#include "platform/async/clock_timer.h"

namespace idealoom {

namespace platform {
class FloatingEntry;
}

// Whether the canvas's two-line italic preview of a detail cuts it off: the same measure as
// the node box uses (italic at the detail size, within the box less its margins).
bool detailPreviewIsTruncated(const QString& text, qreal detailFontSize, qreal horizontalMargin, qreal maxWidth);

// Where the card goes in the floating layer for a node box (in the layer's coordinates) at a
// canvas scale: its left and top edges, width and greatest height, and the side chosen.
struct DetailHoverCardPlacement {
    QRectF box;  // width and greatest height; the card may be shorter
    bool below = true;
};
DetailHoverCardPlacement placeDetailHoverCard(const QRectF& node, QSizeF layer, qreal scale);

// The whole detail of a node in a floating card (`detail_hover_card`): rich content at the
// node's font size times the scale, cut at the card's bottom edge, taking no pointer input.
class NodeDetailHoverCard : public QWidget {
    Q_OBJECT
public:
    NodeDetailHoverCard(QString text, QString html, qreal fontSize, qreal maxWidth, qreal maxHeight, qreal scale,
                        QWidget* parent = nullptr);

    QSize sizeHint() const override;
    qreal scale() const { return scale_; }
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* view_;
    qreal maxWidth_;
    qreal maxHeight_;
    qreal scale_;
};

// Wraps one node box of the canvas and shows the detail card after the pointer rested on it
// for `delay`, only when the box's preview of the detail is cut off. Leaving or pressing a
// button removes the card (or stops the wait); the child gets every event unchanged.
class DetailHoverRegion : public QWidget {
    Q_OBJECT
public:
    struct Fields {
        std::optional<QString> detailHtml;
        qreal maxWidth = 200;
        qreal detailFontSize = 11;
        qreal fontSize = 13;
        qreal horizontalMargin = 12;
        std::chrono::milliseconds delay{400};
    };

    DetailHoverRegion(Fields fields, QWidget* child, QWidget* parent = nullptr);
    ~DetailHoverRegion() override;

    // The zoom at which the canvas draws the node; the card keeps the value it was shown with.
    void setCanvasScale(qreal scale) { scale_ = scale; }
    bool showsCard() const;
    bool isWaiting() const { return timer_.isActive(); }
    NodeDetailHoverCard* card() const;
    bool shouldShowCard() const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showCard();
    void end();

    Fields fields_;
    QString detailText_;
    QWidget* child_;
    qreal scale_ = 1;
    platform::ClockTimer timer_;
    QPointer<platform::FloatingEntry> entry_;
};

}  // namespace idealoom
