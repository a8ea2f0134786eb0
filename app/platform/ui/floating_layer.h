#pragma once

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

namespace idealoom::platform {

class OverlayHost;

// How a floating item treats pointer input.
enum class FloatingInput {
    passThrough,  // every pointer event goes to what lies below (hover cards, banners)
    interactive,  // the item takes input over its own box; the rest of the window stays usable
    barrier,      // a full-window barrier under the item takes every pointer and key event
};

// Where an item sits, in the layer's coordinates (which are the window's).
struct FloatingPlacement {
    enum class Kind { at, aligned };
    Kind kind = Kind::at;
    QPoint topLeft;
    Qt::Alignment alignment;
    QMargins margins;

    // Fixed top-left corner; the item keeps its place when the window changes size.
    static FloatingPlacement at(QPoint topLeft) { return {Kind::at, topLeft, {}, {}}; }
    // Aligned to the layer's edges within `margins`, following the window's size.
    static FloatingPlacement aligned(Qt::Alignment alignment, QMargins margins = {}) {
        return {Kind::aligned, {}, alignment, margins};
    }
};

// One item in the floating layer. It is owned by the layer; remove() ends it and deletes its
// widget, and so does the widget's own deletion.
class FloatingEntry : public QObject {
    Q_OBJECT
public:
    QWidget* widget() const { return item_; }
    FloatingInput input() const { return input_; }
    // The barrier under a barrier item (`floating_barrier`), else nullptr.
    QWidget* barrier() const { return barrier_; }
    void remove();

signals:
    void removed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class FloatingLayer;
    FloatingEntry(QObject* parent, QWidget* item, FloatingInput input, FloatingPlacement placement, QWidget* barrier);
    void place();

    QPointer<QWidget> item_;
    QPointer<QWidget> barrier_;
    FloatingInput input_;
    FloatingPlacement placement_;
    bool keepsOwnSize_;
    bool removed_ = false;
    bool placeQueued_ = false;
};

// The topmost overlay of a window: hover cards, activity banners and the shutdown barrier.
// Items are sized to their size hint (unless already resized by the caller) and re-placed when
// that hint or the window changes.
class FloatingLayer : public QObject {
    Q_OBJECT
public:
    // The layer of `host`, created on first use.
    static FloatingLayer* of(OverlayHost* host);

    FloatingEntry* insert(QWidget* item, FloatingPlacement placement,
                          FloatingInput input = FloatingInput::passThrough);
    QList<FloatingEntry*> entries() const;

    // The layer's area and conversions into it.
    QRect rect() const;
    QPoint mapFrom(const QWidget* from, QPoint point) const;
    QRect mapRectFrom(const QWidget* from, QRect rect) const;

private:
    explicit FloatingLayer(OverlayHost& host);
    OverlayHost& host_;
};

}  // namespace idealoom::platform
