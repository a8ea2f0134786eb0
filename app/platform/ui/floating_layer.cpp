/*
 * Places floating widgets over a window and keeps them placed as the window or their size hints
 * change. insert() picks the parent pane by input kind, wraps the item in a FloatingEntry and
 * shows it; the entry then watches for layout requests, while the layer re-places its live entries
 * on areaChanged. A barrier item is a child of its barrier, so both end together. remove() only
 * schedules deletion, so removed_ marks entries that still exist but no longer count.
 */
#include "platform/ui/floating_layer.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <algorithm>

#include "platform/ui/focus_trap.h"
#include "platform/ui/overlay_host.h"

namespace idealoom::platform {
namespace {

constexpr qreal barrierDim = 0.32;

// Takes every pointer and key event over the whole window; it cannot be dismissed.
class FloatingBarrier : public QWidget {
public:
    explicit FloatingBarrier(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("floating_barrier"));
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::ClickFocus);
        setProperty("dim", barrierDim);
        setGeometry(parent->rect());
    }

protected:
    // Returning true stops these events here, including those an item above ignored and passed up
    // to its parent. Accepting ShortcutOverride also keeps a key from triggering a shortcut
    // elsewhere in the window.
    bool event(QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
            event->accept();
            return true;
        default:
            return QWidget::event(event);
        }
    }
    // QWidget passes a Tab step from a child up through its parents, so it arrives here and stays
    // among the barrier's children. Returning true ends the search before it reaches the rest of
    // the window.
    bool focusNextPrevChild(bool next) override {
        cycleFocusWithin(this, next);
        return true;
    }
    void paintEvent(QPaintEvent*) override {
        QColor dim = palette().color(QPalette::Shadow);
        dim.setAlphaF(std::clamp(property("dim").toReal(), 0.0, 1.0));
        QPainter(this).fillRect(rect(), dim);
    }
};

}  // namespace

// WA_Resized has to be read before the first place(), because setGeometry() sets that attribute
// itself and each item would then seem to be sized by its caller.
FloatingEntry::FloatingEntry(QObject* parent, QWidget* item, FloatingInput input, FloatingPlacement placement,
                             QWidget* barrier)
    : QObject(parent),
      item_(item),
      barrier_(barrier),
      input_(input),
      placement_(placement),
      keepsOwnSize_(item->testAttribute(Qt::WA_Resized)) {
    // A changed size hint is announced to the parent, and to the item itself when it has a layout.
    item->installEventFilter(this);
    item->parentWidget()->installEventFilter(this);
    connect(item, &QObject::destroyed, this, &FloatingEntry::remove);
}

void FloatingEntry::remove() {
    if (removed_)
        return;
    // Set before the signal, so that a handler calling remove() again returns at once, as does the
    // later call when the item's destruction is reported.
    removed_ = true;
    emit removed();
    // Deleting the barrier deletes the item as its child, so only an item without a barrier is
    // deleted directly.
    if (barrier_) {
        barrier_->hide();
        barrier_->deleteLater();
    } else if (item_) {
        item_->hide();
        item_->deleteLater();
    }
    deleteLater();
}

bool FloatingEntry::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest && !placeQueued_ && item_ &&
        (watched == item_.data() || watched == item_->parentWidget())) {
        // Several layout requests in one pass lead to a single place() once control returns to the
        // event loop. With this entry as the timer's context, the call is dropped if the entry is
        // deleted first.
        placeQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            placeQueued_ = false;
            place();
        });
    }
    return QObject::eventFilter(watched, event);
}

void FloatingEntry::place() {
    if (removed_ || !item_ || !item_->parentWidget())
        return;
    if (barrier_)
        barrier_->setGeometry(barrier_->parentWidget()->rect());
    const QRect area = item_->parentWidget()->rect();
    QSize size = item_->size();
    if (!keepsOwnSize_) {
        // The maximum size is applied last and wins over the minimum. An aligned item is also
        // fitted to the room: in an area 800 wide with side margins of 20, a hint of 1000 becomes
        // 760. The height is then asked for that width, so the width has to be settled first.
        size = item_->sizeHint().expandedTo(item_->minimumSize()).boundedTo(item_->maximumSize());
        if (placement_.kind == FloatingPlacement::Kind::aligned) {
            const QRect room = area.marginsRemoved(placement_.margins);
            size.setWidth(std::min(size.width(), std::max(room.width(), 0)));
            if (item_->hasHeightForWidth())
                size.setHeight(item_->heightForWidth(size.width()));
            size.setHeight(std::min(size.height(), std::max(room.height(), 0)));
        }
    }
    if (placement_.kind == FloatingPlacement::Kind::at) {
        item_->setGeometry(QRect(placement_.topLeft, size));
        return;
    }
    const QRect room = area.marginsRemoved(placement_.margins);
    // The fixed left-to-right direction keeps a left alignment on the left in right-to-left
    // interfaces too.
    item_->setGeometry(QStyle::alignedRect(Qt::LeftToRight, placement_.alignment, size, room));
}

FloatingLayer::FloatingLayer(OverlayHost& host) : QObject(&host), host_(host) {
    setObjectName(QStringLiteral("floating_layer"));
    connect(&host, &OverlayHost::areaChanged, this, [this] {
        for (auto* entry : entries())
            entry->place();
    });
}

FloatingLayer* FloatingLayer::of(OverlayHost* host) {
    OverlayHost& target = OverlayHost::require(host);
    // The layer is a direct child of its host, so this search finds the one made earlier and the
    // host's destruction ends it.
    if (auto* existing = target.findChild<FloatingLayer*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new FloatingLayer(target);
}

FloatingEntry* FloatingLayer::insert(QWidget* item, FloatingPlacement placement, FloatingInput input) {
    if (!item)
        throw OverlayError("A floating entry needs a widget");
    QWidget* barrier = nullptr;
    QWidget* parent = nullptr;
    switch (input) {
    case FloatingInput::passThrough:
        parent = host_.passThroughPane();
        break;
    case FloatingInput::interactive:
        parent = host_.pane(OverlayHost::Layer::floating);
        break;
    case FloatingInput::barrier:
        barrier = new FloatingBarrier(host_.pane(OverlayHost::Layer::barriers));
        parent = barrier;
        break;
    }
    item->hide();
    // The parent must be set before the entry is made, because the entry installs its filter on
    // it. Placing comes before showing, so the item does not first appear elsewhere.
    item->setParent(parent);
    item->setAttribute(Qt::WA_TransparentForMouseEvents, input == FloatingInput::passThrough);
    auto* entry = new FloatingEntry(this, item, input, placement, barrier);
    entry->place();
    if (barrier) {
        barrier->show();
        barrier->raise();
    }
    item->show();
    item->raise();
    // Focus moves only after show(), since a hidden item would be skipped in the search for a
    // focusable widget.
    if (barrier)
        focusInto(barrier);
    return entry;
}

QList<FloatingEntry*> FloatingLayer::entries() const {
    QList<FloatingEntry*> live;
    for (auto* entry : findChildren<FloatingEntry*>(QString(), Qt::FindDirectChildrenOnly))
        if (!entry->removed_)
            live << entry;
    return live;
}

QRect FloatingLayer::rect() const { return host_.rect(); }

QPoint FloatingLayer::mapFrom(const QWidget* from, QPoint point) const {
    // Going through global coordinates lets the source widget lie outside the host's own ancestry.
    return host_.mapFromGlobal(from->mapToGlobal(point));
}

QRect FloatingLayer::mapRectFrom(const QWidget* from, QRect rect) const {
    return QRect(mapFrom(from, rect.topLeft()), rect.size());
}

}  // namespace idealoom::platform
