#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <QHashFunctions>
#include <cstddef>

#include "platform/state/state_holder.h"
#include "platform/state/subscription.h"

#include <QAbstractScrollArea>
class QVariantAnimation;

class QScrollArea;
class QVBoxLayout;

namespace idealoom {

// Whether a scroll view shows its first and its last pixel (each within half a pixel).
struct ScrollEdges {
    bool atStart = true;
    bool atEnd = true;

    bool operator==(const ScrollEdges&) const = default;
    // "ScrollEdges(atStart: true, atEnd: false)"
    QString toString() const;

    // A hidden friend, found only for ScrollEdges, so that it hides no other qHash.
    friend size_t qHash(const ScrollEdges& edges, size_t seed = 0) noexcept {
        return ::qHashMulti(seed, edges.atStart, edges.atEnd);
    }
};

// The edges of one dialog's scroll view. Owned by the dialog's state and disposed when the
// dialog closes; reports after that are ignored, and listeners hear only of real changes.
class ScrollEdgesNotifier : public platform::StateHolder<ScrollEdges> {
    Q_OBJECT
public:
    explicit ScrollEdgesNotifier(QObject* parent = nullptr) : StateHolder(ScrollEdges{}, platform::DisposePolicy::keepAlive, parent) {}

    void report(ScrollEdges edges);
};

// Wraps the view that holds a dialog's scroll view and reports its edges to the notifier after
// every scroll and every change of content or viewport size. Only the nearest scroll view
// counts (the child itself, else its shallowest descendant). When it goes away it reports both
// edges reached after the current frame, so that both dividers hide.
class ScrollEdgesReporter : public QWidget {
    Q_OBJECT
public:
    ScrollEdgesReporter(ScrollEdgesNotifier* notifier, QWidget* child, QWidget* parent = nullptr);
    ~ScrollEdgesReporter() override;

private:
    void report();

    QPointer<ScrollEdgesNotifier> notifier_;
    QPointer<QAbstractScrollArea> scrollView_;
};

// A one-pixel line above (atBottom false) or below (atBottom true) a scroll view, shown while
// content lies beyond that edge; each change fades over 120 ms.
class ScrollUnderDivider : public QWidget {
    Q_OBJECT
public:
    ScrollUnderDivider(ScrollEdgesNotifier* notifier, bool atBottom, QWidget* parent = nullptr);

    bool atBottom() const { return atBottom_; }
    // Where the fade is heading: true while content lies beyond the edge.
    bool isLit() const { return lit_; }
    qreal opacity() const { return opacity_; }

    QSize sizeHint() const override { return {0, 1}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow(const ScrollEdges& edges);

    bool atBottom_;
    bool lit_ = false;
    qreal opacity_ = 0;
    QVariantAnimation* fade_;
    platform::Subscription watch_;
};

// The scrolling body of a dialog: `content` in a frameless vertical scroll view on the dialog's
// surface, added to `column` with the top divider, its edge reporter and, when `bottomDivider`,
// the bottom divider. Returns the scroll view.
QScrollArea* addScrollingBody(QVBoxLayout* column, ScrollEdgesNotifier* edges, QWidget* content,
                              const QString& objectName, bool bottomDivider, QWidget* parent);

}  // namespace idealoom
