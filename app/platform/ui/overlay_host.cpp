/*
 * Stacks four full-window panes over a window, plus a click-through companion, and keeps their
 * masks and visibility matched to the widgets placed in them. An overlay only has to be parented
 * to a pane and shown: the application-wide event filter notices items being shown, hidden, moved,
 * resized or removed, and recomputes the input region from scratch. The same filter follows the
 * window's size, brings the host back on top when the window gains another child, and decides
 * whether a shortcut may fire while something blocks the window.
 */
#include "platform/ui/overlay_host.h"

#include <QAction>
#include <QApplication>
#include <QChildEvent>
#include <QEvent>
#include <QRegion>
#include <QShortcut>
#include <algorithm>
#include <array>

namespace idealoom::platform {
namespace {

// Outside the state scope: one switch for the whole process, like a Qt attribute.
bool animationsOn = true;

// In the order of OverlayHost::Layer: pane() uses the enum value as index, and panes created later
// stack above earlier ones.
constexpr std::array<const char*, 4> paneNames{"overlay_notices", "overlay_modals", "overlay_floating",
                                               "overlay_barriers"};

// Asks isHidden(), not isVisible(): an item shown inside a pane that is itself still hidden must
// count, or the pane would never be brought up for it.
bool isInteractive(const QWidget* w) {
    return !w->isHidden() && !w->testAttribute(Qt::WA_TransparentForMouseEvents);
}

}  // namespace

OverlayHost::OverlayHost(QWidget* window) : QWidget(window), window_(window) {
    if (!window)
        throw OverlayError("OverlayHost needs a window");
    setObjectName(QStringLiteral("overlay_host"));
    setAttribute(Qt::WA_NoSystemBackground);
    for (std::size_t i = 0; i < paneNames.size(); ++i) {
        auto* pane = new QWidget(this);
        pane->setObjectName(QLatin1String(paneNames[i]));
        panes_[i] = pane;
    }
    // A child of the window and not of the host, whose mask would clip it and whose hiding would
    // hide it too.
    passThrough_ = new QWidget(window);
    passThrough_->setObjectName(QStringLiteral("overlay_pass_through"));
    passThrough_->setAttribute(Qt::WA_TransparentForMouseEvents);
    passThrough_->hide();
    // Installed once the panes and passThrough_ exist, because the handlers dereference them.
    qApp->installEventFilter(this);
    followWindow();
    hide();
}

OverlayHost::~OverlayHost() {
    destroying_ = true;
    qApp->removeEventFilter(this);
    // The window owns this pane as well and may have deleted it first; the QPointer is then null
    // and the delete does nothing.
    delete passThrough_.data();
}

OverlayHost* OverlayHost::of(const QWidget* widget) {
    if (!widget)
        return nullptr;
    return widget->window()->findChild<OverlayHost*>(QString(), Qt::FindDirectChildrenOnly);
}

// Any widget inside the window will do: both the lookup and the creation go through window(), so
// repeated calls return the same host, which the window owns.
OverlayHost* OverlayHost::install(QWidget* window) {
    if (!window)
        throw OverlayError("OverlayHost needs a window");
    if (auto* existing = of(window))
        return existing;
    return new OverlayHost(window->window());
}

OverlayHost& OverlayHost::require(OverlayHost* host) {
    if (!host)
        throw OverlayError("No overlay host for this window");
    return *host;
}

QWidget* OverlayHost::pane(Layer layer) const { return panes_[static_cast<int>(layer)]; }

// Children are kept in stacking order, so walking them backwards meets the topmost first, and
// barriers are searched before modals. An item made transparent for the mouse no longer blocks,
// even while it is still visible.
QWidget* OverlayHost::topBlocker() const {
    for (Layer layer : {Layer::barriers, Layer::modals}) {
        const auto children = pane(layer)->children();
        for (auto it = children.crbegin(); it != children.crend(); ++it) {
            auto* w = qobject_cast<QWidget*>(*it);
            if (w && isInteractive(w))
                return w;
        }
    }
    return nullptr;
}

void OverlayHost::setAnimationsEnabled(bool enabled) { animationsOn = enabled; }
bool OverlayHost::animationsEnabled() { return animationsOn; }

// Installed on the application, so it also sees the events of every pane item.
bool OverlayHost::eventFilter(QObject* watched, QEvent* event) {
    if (destroying_)
        return false;
    switch (event->type()) {
    case QEvent::Shortcut:
        // Returning true from the filter ends delivery, so the shortcut or action never triggers.
        return swallowsShortcut(watched);
    case QEvent::Resize:
        if (watched == window_)
            followWindow();
        else if (isPane(watched->parent()))
            updateInputRegion();
        return false;
    case QEvent::ChildAdded:
        if (watched == window_) {
            auto* child = static_cast<QChildEvent*>(event)->child();
            if (child != this && child != passThrough_.data())
                keepOnTop();
        }
        return false;
    // An item that is deleted or given another parent leaves the pane here, and its area has to
    // come out of the masks.
    case QEvent::ChildRemoved:
        if (isPane(watched))
            updateInputRegion();
        return false;
    // The ToParent events arrive even while the pane is hidden, which an empty pane is; plain Show
    // would not arrive for its first item.
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
    case QEvent::Move:
        if (isPane(watched->parent()))
            updateInputRegion();
        return false;
    default:
        return false;
    }
}

bool OverlayHost::isPane(const QObject* object) const {
    // Top-level objects reach this with a null parent, which would otherwise match passThrough_
    // once that pointer has been cleared.
    if (!object)
        return false;
    return object == passThrough_.data() || std::find(std::begin(panes_), std::end(panes_), object) != std::end(panes_);
}

void OverlayHost::followWindow() {
    const QRect area = window_->rect();
    setGeometry(area);
    // Host and panes share the window's origin, so item geometries can go into a pane's mask and
    // the host's mask without translation.
    for (auto* pane : panes_)
        pane->setGeometry(QRect(QPoint(), area.size()));
    passThrough_->setGeometry(area);
    // Emitted after the panes are resized, so that slots placing items read the new size.
    emit areaChanged(area.size());
}

void OverlayHost::keepOnTop() {
    // Children added in the same turn of the event loop share one raise.
    if (raiseQueued_)
        return;
    raiseQueued_ = true;
    // Queued: the child that was just added is still being built.
    QTimer::singleShot(0, this, [this] {
        raiseQueued_ = false;
        raise();
        passThrough_->raise();
    });
}

// Hit testing skips a masked-out area, so each pane (and the host) takes input exactly over the
// items it shows; with only items marked transparent (closing ones) the host takes none at all.
void OverlayHost::updateInputRegion() {
    QRegion shown;
    bool interactive = false;
    for (auto* pane : panes_) {
        QRegion paneShown;
        for (QObject* child : pane->children()) {
            auto* w = qobject_cast<QWidget*>(child);
            if (!w || w->isHidden())
                continue;
            paneShown += w->geometry();
            // A non-interactive item still belongs in the mask, since the mask clips painting as
            // well as input.
            interactive = interactive || isInteractive(w);
        }
        if (paneShown.isEmpty()) {
            pane->hide();
            continue;
        }
        pane->setMask(paneShown);
        pane->show();
        shown += paneShown;
    }
    bool anyPassThrough = false;
    for (QObject* child : passThrough_->children()) {
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isHidden())
            anyPassThrough = true;
    }
    passThrough_->setVisible(anyPassThrough);
    if (shown.isEmpty()) {
        clearMask();
        hide();
        return;
    }
    // In an 800 by 600 window with one notice at (200, 520) sized 400 by 60, a click at (10, 10)
    // misses the mask and reaches the page. Once the notice turns transparent, a click at (300,
    // 550) reaches the page too.
    setAttribute(Qt::WA_TransparentForMouseEvents, !interactive);
    setMask(shown);
    if (isHidden()) {
        show();
        raise();
        passThrough_->raise();
    }
}

// With a dialog open, a QShortcut parented to the page is swallowed, while one parented inside the
// dialog passes. A shortcut whose owner is in another window, or that has no widget as owner,
// passes as well.
bool OverlayHost::swallowsShortcut(QObject* receiver) const {
    QWidget* blocker = topBlocker();
    if (!blocker)
        return false;
    QList<QWidget*> owners;
    if (auto* shortcut = qobject_cast<QShortcut*>(receiver)) {
        if (auto* w = qobject_cast<QWidget*>(shortcut->parent()))
            owners << w;
    } else if (auto* action = qobject_cast<QAction*>(receiver)) {
        for (QObject* o : action->associatedObjects())
            if (auto* w = qobject_cast<QWidget*>(o))
                owners << w;
    }
    bool ownedHere = false;
    for (QWidget* w : owners) {
        // An action can sit on several widgets; one of them inside the blocker is enough to let it
        // through.
        if (w == blocker || blocker->isAncestorOf(w))
            return false;
        ownedHere = ownedHere || w->window() == window_;
    }
    return ownedHere;
}

}  // namespace idealoom::platform
