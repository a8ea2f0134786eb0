/*
 * Turns pointer, wheel, keyboard and gesture events into selection, dragging, panning, zooming and
 * node actions. Pointer positions are mapped through the view into scene units and resolved to a
 * fold marker, a node or a badge. A press records what lies under it, a move past the drag
 * distance turns it into a node drag or a pan, and a release without such a move acts as a click.
 * Panning and the touch gestures share the saved start view. Code here that assigns a new view
 * calls viewChanged() afterwards.
 */
#include <QApplication>
#include <QGestureEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPinchGesture>
#include <QToolTip>
#include <QWheelEvent>
#include <cmath>

#include "features/map_view/actions/node_actions.h"
#include "features/map_view/canvas/canvas_state.h"
#include "features/map_view/canvas/keyboard_navigation.h"
#include "features/map_view/paint/node_decoration.h"
#include "platform/async/detached.h"

namespace idealoom {

// Builds the grid on first need and keeps it until hitIndex is reset. takeMadeGrids() comes first,
// so that a grid it delivers is not built a second time here.
const NodeHitGrid& MindMapCanvas::State::hitGrid() {
    takeMadeGrids();
    if (!hitIndex)
        hitIndex = NodeHitGrid(centreAt, placedAt);
    return *hitIndex;
}

const ConnectorGrid& MindMapCanvas::State::connectorGrid() {
    takeMadeGrids();
    if (!connectorIndex)
        connectorIndex = ConnectorGrid(centreAt, placedAt, parentAt, EdgePainter::connectorWidth);
    return *connectorIndex;
}

// The grid narrows the search to nodes within centreReach, and the marker's own rectangle then
// decides. The slack is in scene units and shrinks with the zoom: 3 units are 1.5 pixels at scale
// 0.5. The per-node arrays are not refreshed here; in mousePressEvent hit() runs first and does
// that.
std::optional<QString> MindMapCanvas::State::foldMarkerHit(QPointF point) {
    const QPointF scenePoint = view.toScene(point);
    const auto& list = sheetNodes();
    // Of two markers holding the point, the first in list order wins, as a walk of the list finds.
    const std::optional<int> found = hitGrid().lowest(scenePoint, centreReach, [&](int i) {
        const auto marker = foldMarkerAt(std::size_t(i));
        // A small target: a little slack around the disc.
        return marker && foldMarkerRect(*marker).adjusted(-3, -3, 3, 3).contains(scenePoint);
    });
    return found ? std::optional<QString>(list[std::size_t(*found)].id()) : std::nullopt;
}

std::optional<QString> MindMapCanvas::State::hit(QPointF point) {
    const QPointF scenePoint = view.toScene(point);
    const auto& list = sheetNodes();
    // centreAt is indexed by list position, so a different length means it belongs to another list
    // and must be rebuilt before use.
    if (list.size() != centreAt.size())
        indexLayout();
    // Boxes are drawn in list order, the dragged subtree on top: the last box holding the
    // point is the one the user sees there.
    const auto holdsAt = [&](std::size_t i, QPointF centre) {
        return std::abs(centre.x() - scenePoint.x()) <= centreReach &&
               std::abs(centre.y() - scenePoint.y()) <= centreReach &&
               sceneRectOf(list[i], centre).contains(scenePoint);
    };
    // centreAt keeps the places from before the drag, so a lifted node is tested at its centre
    // plus the offset: a centre of (100, 40) with an offset of (30, -10) is tested at (130, 30).
    if (drag) {
        std::optional<std::size_t> lifted;
        for (const auto& [id, start] : drag->startPositions) {
            const auto it = nodeIndex.constFind(id);
            if (it == nodeIndex.cend() || !placedAt[std::size_t(*it)])
                continue;
            const std::size_t i = std::size_t(*it);
            // startPositions need not follow list order, so the highest index so far is kept, and
            // a lower one is skipped without a box test.
            if ((!lifted || i > *lifted) && holdsAt(i, centreAt[i] + drag->offset))
                lifted = i;
        }
        if (lifted)
            return list[*lifted].id();
    }
    const std::optional<int> found = hitGrid().topmost(scenePoint, centreReach, [&](int index) {
        const std::size_t i = std::size_t(index);
        // Lifted nodes are left out, or the empty spot a dragged box came from would still answer.
        return !(drag && drag->subtree.contains(list[i].id())) && holdsAt(i, centreAt[i]);
    });
    return found ? std::optional<QString>(list[std::size_t(*found)].id()) : std::nullopt;
}

// Works in coordinates relative to the box's top left corner, as the badge rectangles do. A
// missing node, a node without a position and a box that reserves no badge width all give none.
// Where the slack of two badges overlaps, the order note, link, ai decides.
MindMapCanvas::State::Badge MindMapCanvas::State::badgeAt(const QString& id, QPointF point) {
    const MindMapNode* node = findNode(id);
    const auto centre = positionInUse(id);
    if (!node || !centre)
        return Badge::none;
    const NodeBoxLayout& box = boxOf(*node);
    if (box.badgeWidth <= 0)
        return Badge::none;
    const QPointF local = view.toScene(point) - sceneRectOf(*node, *centre).topLeft();
    const NodeBadgeRects rects = nodeBadgeRects(*node, box, metrics().aiBadgedNodeIds().contains(id));
    // A 12-unit glyph is a small target: a little slack around it.
    const auto holds = [&](const std::optional<QRectF>& r) {
        return r && r->adjusted(-2, -2, 2, 2).contains(local);
    };
    if (holds(rects.note))
        return Badge::note;
    if (holds(rects.link))
        return Badge::link;
    if (holds(rects.ai))
        return Badge::ai;
    return Badge::none;
}

// Returns true when the key is used up, which makes keyPressEvent stop before its node actions.
// The keypad flag is masked out so that keypad arrows act like the others.
bool MindMapCanvas::State::viewKey(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (event->matches(QKeySequence::Find) && searchBar) {
        searchBar->queryField()->setFocus(Qt::ShortcutFocusReason);
        searchBar->queryField()->selectAll();
        return true;
    }
    // With Shift held, some keyboard layouts report the 0 key as a closing parenthesis, so both
    // codes are accepted.
    if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier) &&
        (key == Qt::Key_0 || key == Qt::Key_ParenRight)) {
        q->fitSheetToView();
        return true;
    }
    if (modifiers == Qt::ControlModifier && key == Qt::Key_0) {
        q->zoomToActualSize();
        return true;
    }
    if (modifiers != Qt::NoModifier)
        return false;
    std::optional<NavigationKey> move;
    switch (key) {
        case Qt::Key_Left:
            move = NavigationKey::left;
            break;
        case Qt::Key_Right:
            move = NavigationKey::right;
            break;
        case Qt::Key_Up:
            move = NavigationKey::up;
            break;
        case Qt::Key_Down:
            move = NavigationKey::down;
            break;
        case Qt::Key_Home:
            move = NavigationKey::home;
            break;
        default:
            return false;
    }
    const auto target = navigationTarget(*move, selectedNodeId, withoutCutSubtree(sheetNodes(), cutNodeId),
                                         layout.positions, rootId());
    // An arrow with nowhere to go still counts as handled, so it does not go on to the base class.
    if (!target)
        return true;
    q->setSelectedNodeId(*target);
    // A selection made by key must stay in sight, or the next key acts on a node off screen.
    view = anchorVisibleOrCentred(view, layoutCentre(*target), QSizeF(q->size()));
    viewChanged();
    return true;
}

// A right click opens the menu and leaves the press record as it was.
void MindMapCanvas::mousePressEvent(QMouseEvent* event) {
    State& d = *d_;
    setFocus(Qt::MouseFocusReason);
    d.endHover();
    if (d.gestureLock())
        return;
    const QPointF pos = event->position();
    const std::optional<QString> node = d.hit(pos);
    if (event->button() == Qt::RightButton) {
        if (node)
            d.openContextMenu(*node, event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    d.pressed = true;
    d.moved = false;
    d.panning = false;
    // While this is set, moves start no drag and the release makes no click.
    d.pressConsumed = false;
    d.pressPos = d.lastPos = pos;
    d.pressGlobal = event->globalPosition().toPoint();
    // Markers are drawn over the boxes: where one covers a box, the marker is what is clicked.
    d.pressMarkerId = d.foldMarkerHit(pos);
    // A press on a marker leaves the node empty, so it starts no long press, and a drag from there
    // pans the map.
    d.pressNodeId = d.pressMarkerId ? std::nullopt : node;
    d.pressBadge = d.pressNodeId ? d.badgeAt(*d.pressNodeId, pos) : State::Badge::none;
    if (d.pressNodeId)
        d.longPress.start();
}

void MindMapCanvas::mouseMoveEvent(QMouseEvent* event) {
    State& d = *d_;
    const QPointF pos = event->position();
    if (!d.pressed) {
        d.hoverOver(d.hit(pos));
        return;
    }
    if (!d.moved) {
        // lastPos stays at the press point until the threshold is passed, so the first drag step
        // covers the whole way. With a distance of 10, moves to 4 and then 12 pixels give one step
        // of 12.
        if ((pos - d.pressPos).manhattanLength() < QApplication::startDragDistance() || d.pressConsumed)
            return;
        d.moved = true;
        d.longPress.stop();
        const MindMapNode* node = d.pressNodeId ? d.findNode(*d.pressNodeId) : nullptr;
        if (node && dragStartsNodeDrag(node->id(), d.rootId())) {
            d.startDrag(*node);
        } else {
            d.panning = true;
            d.scaleStartMatrix = d.view;
            d.scaleStartFocalPoint = d.pressPos;
        }
    }
    if (d.drag) {
        d.updateDrag(pos - d.lastPos);
    } else if (d.panning && d.scaleStartMatrix) {
        // A pan is a scale gesture with factor 1.0. It is computed from the view saved at its
        // start, not from the last move, so rounding errors do not add up.
        d.view = scaleUpdate(*d.scaleStartMatrix, d.scaleStartFocalPoint, pos, 1.0);
        d.viewChanged();
    }
    d.lastPos = pos;
}

void MindMapCanvas::mouseReleaseEvent(QMouseEvent* event) {
    State& d = *d_;
    if (event->button() != Qt::LeftButton || !d.pressed)
        return;
    d.pressed = false;
    d.longPress.stop();
    if (d.drag) {
        d.endDrag();
        return;
    }
    if (d.panning) {
        d.panning = false;
        d.scaleStartMatrix.reset();
        return;
    }
    // Must stay ahead of the marker test: a double click keeps pressMarkerId from the first press,
    // and its release would toggle the same marker again.
    if (d.moved || d.pressConsumed)
        return;
    if (d.pressMarkerId) {
        if (const MindMapNode* folded = d.findNode(*d.pressMarkerId))
            toggleCollapse(this, *folded);
        return;
    }
    if (!d.pressNodeId) {
        // A click on empty canvas ends the selection.
        setSelectedNodeId(std::nullopt);
        return;
    }
    const MindMapNode* node = d.findNode(*d.pressNodeId);
    if (!node)
        return;
    switch (d.pressBadge) {
        case State::Badge::note:
            openResearchSheet(this, *node);
            return;
        case State::Badge::link:
            platform::spawnDetached(openUrl(this, node->link().value_or(QString())));
            return;
        case State::Badge::ai:
            platform::spawnDetached(openPropertiesSheet(this, *node, true));
            return;
        case State::Badge::none:
            break;
    }
    const QString id = node->id();
    setSelectedNodeId(d.selectedNodeId == id ? std::nullopt : std::optional<QString>(id));
}

// Qt sends this in place of the second press, so the press record is set up here as well.
void MindMapCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    State& d = *d_;
    if (event->button() != Qt::LeftButton || d.gestureLock())
        return;
    // The release that follows the second press must not toggle the selection again.
    d.pressed = true;
    d.moved = false;
    d.pressConsumed = true;
    d.pressPos = d.lastPos = event->position();
    d.pressNodeId.reset();
    if (const auto id = d.hit(event->position())) {
        if (const MindMapNode* node = d.findNode(*id))
            platform::spawnDetached(editNode(this, *node));
    }
}

void MindMapCanvas::wheelEvent(QWheelEvent* event) {
    State& d = *d_;
    event->accept();
    if (d.gestureLock())
        return;
    // Touchpads report pixels. A plain wheel leaves them null and reports 120 angle units per
    // usual notch, so 60 units scroll half of wheelStepPixels.
    QPointF delta = -QPointF(event->pixelDelta());
    const bool notches = delta.isNull();
    if (notches)
        delta = -QPointF(event->angleDelta()) / 120.0 * State::wheelStepPixels;
    if (event->modifiers() & Qt::ControlModifier && notches)
        d.view = zoomedByNotches(d.view, event->position(), event->angleDelta().y() / 120.0);
    else if (event->modifiers() & Qt::ControlModifier)
        d.view = zoomedAt(d.view, event->position(), delta.y());
    else if (event->modifiers() & Qt::ShiftModifier && delta.x() == 0)
        // A wheel with one axis pans sideways with Shift, as elsewhere on the desktop.
        d.view = scrolled(d.view, delta.y(), 0);
    else
        d.view = scrolled(d.view, delta.x(), delta.y());
    // Tested after the zoom, so the step that crosses maxScale on the way out already holds the
    // layer.
    if (d.view.scale() <= FarZoomLayer::maxScale && event->modifiers() & Qt::ControlModifier) {
        d.layer.hold();
        d.farZoomPause.start();
    }
    d.viewChanged();
}

// The order sets the priority: back, undo, redo and the view keys work without a selection, the
// rest acts on the selected node. Keys left over go to the base class.
void MindMapCanvas::keyPressEvent(QKeyEvent* event) {
    State& d = *d_;
    if (event->key() == Qt::Key_Escape) {
        if (!consumeBackRequest())
            emit backRequested();
        return;
    }
    if (event->matches(QKeySequence::Undo)) {
        d.undo();
        return;
    }
    if (event->matches(QKeySequence::Redo) ||
        (event->key() == Qt::Key_Y && event->modifiers() == Qt::ControlModifier) ||
        (event->key() == Qt::Key_Z && event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier))) {
        d.redo();
        return;
    }
    if (d.viewKey(event))
        return;
    const MindMapNode* found = d.selectedNodeId ? d.findNode(*d.selectedNodeId) : nullptr;
    if (!found) {
        QWidget::keyPressEvent(event);
        return;
    }
    // A copy, because the actions below may change the sheet that found points into.
    const MindMapNode selected = *found;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool plain = modifiers == Qt::NoModifier;
    const int key = event->key();
    if (event->matches(QKeySequence::Cut)) {
        d.cutNode(selected);
    } else if (event->matches(QKeySequence::Paste)) {
        d.pasteInto(selected, d.sheetNodes());
    } else if ((key == Qt::Key_Tab || key == Qt::Key_Insert) && plain) {
        platform::spawnDetached(addChild(this, selected));
    } else if ((key == Qt::Key_Return || key == Qt::Key_Enter) && plain) {
        platform::spawnDetached(addSibling(this, selected));
    } else if (key == Qt::Key_Space && plain) {
        toggleCollapse(this, selected);
    } else if (key == Qt::Key_F2) {
        platform::spawnDetached(editNode(this, selected));
    } else if (event->matches(QKeySequence::Delete) || key == Qt::Key_Delete) {
        // The root stays: without it the sheet has nothing to add a node to.
        if (selected.id() != d.rootId())
            platform::spawnDetached(deleteNode(this, selected));
    } else if (const QString typed = event->text();
               !typed.isEmpty() && typed.at(0).isPrint() && !(modifiers & ~Qt::ShiftModifier)) {
        // Printable text starts a rename, with Shift as the one modifier allowed: Shift+A gets
        // here, Alt+A goes to the base class. Plain Space was taken above for folding.
        platform::spawnDetached(renameStartingWith(this, selected, typed));
    } else {
        QWidget::keyPressEvent(event);
    }
}

// Clears the hovered id too, so that coming back to the same node counts as a new hover.
void MindMapCanvas::leaveEvent(QEvent* event) {
    d_->hoverOver(std::nullopt);
    QWidget::leaveEvent(event);
}

bool MindMapCanvas::event(QEvent* event) {
    State& d = *d_;
    switch (event->type()) {
        case QEvent::ToolTip: {
            auto* help = static_cast<QHelpEvent*>(event);
            const auto node = d.hit(help->pos());
            const State::Badge badge = node ? d.badgeAt(*node, help->pos()) : State::Badge::none;
            if (badge == State::Badge::none) {
                QToolTip::hideText();
                return true;
            }
            // The last branch can mean ai because none has already returned.
            const NodeBadge shown = badge == State::Badge::note   ? NodeBadge::note
                                    : badge == State::Badge::link ? NodeBadge::link
                                                                  : NodeBadge::ai;
            QToolTip::showText(help->globalPos(), nodeBadgeTooltip(shown), this);
            return true;
        }
        case QEvent::NativeGesture: {
            auto* gesture = static_cast<QNativeGestureEvent*>(event);
            if (d.gestureLock())
                return true;
            const QPointF focal = gesture->position();
            switch (gesture->gestureType()) {
                case Qt::BeginNativeGesture:
                    d.scaleStartMatrix = d.view;
                    d.scaleStartFocalPoint = focal;
                    d.nativeZoom = 1;
                    return true;
                case Qt::ZoomNativeGesture:
                case Qt::PanNativeGesture:
                    // A zoom or pan that comes without a begin event starts from the current view.
                    if (!d.scaleStartMatrix) {
                        d.scaleStartMatrix = d.view;
                        d.scaleStartFocalPoint = focal;
                        d.nativeZoom = 1;
                    }
                    // Each zoom event carries its own change in scale, so the factors are
                    // multiplied up: two values of 0.1 give 1.1 * 1.1 = 1.21, applied to the start
                    // view.
                    if (gesture->gestureType() == Qt::ZoomNativeGesture)
                        d.nativeZoom *= 1 + gesture->value();
                    d.view = scaleUpdate(*d.scaleStartMatrix, d.scaleStartFocalPoint, focal, d.nativeZoom);
                    d.viewChanged();
                    return true;
                case Qt::EndNativeGesture:
                    d.scaleStartMatrix.reset();
                    return true;
                default:
                    break;
            }
            break;
        }
        case QEvent::Gesture: {
            auto* gestures = static_cast<QGestureEvent*>(event);
            auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture));
            if (!pinch || d.gestureLock())
                return true;
            const QPointF focal = mapFromGlobal(pinch->centerPoint());
            if (pinch->state() == Qt::GestureStarted) {
                d.scaleStartMatrix = d.view;
                d.scaleStartFocalPoint = focal;
            }
            if (d.scaleStartMatrix) {
                // totalScaleFactor() already counts from the start of the pinch, so it is applied
                // to the start view without multiplying it up.
                d.view = scaleUpdate(*d.scaleStartMatrix, d.scaleStartFocalPoint, focal,
                                     pinch->totalScaleFactor());
                d.viewChanged();
            }
            if (pinch->state() == Qt::GestureFinished || pinch->state() == Qt::GestureCanceled)
                d.scaleStartMatrix.reset();
            gestures->accept(pinch);
            return true;
        }
        default:
            break;
    }
    return QWidget::event(event);
}

// Qt passes Tab on to keyPressEvent when this returns false. That holds for Shift+Tab too.
bool MindMapCanvas::focusNextPrevChild(bool next) {
    // Tab adds a child while a node is selected; otherwise focus moves on as usual.
    if (d_->selectedNodeId)
        return false;
    return QWidget::focusNextPrevChild(next);
}

}  // namespace idealoom
