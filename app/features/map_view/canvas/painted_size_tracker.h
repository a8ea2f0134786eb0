#pragma once

#include <QHash>
#include <QSizeF>
#include <QString>

namespace idealoom {

// The sizes at which node boxes were last painted, and the one relayout per frame they cause.
class PaintedSizeTracker {
public:
    static constexpr double minimumChange = 0.5;

    // Two sizes that differ by less than the minimum change in both dimensions.
    static bool sameSize(QSizeF a, QSizeF b);

    // True when the caller must schedule the relayout after the current frame: the size is new or
    // changed by at least half a pixel in a dimension, and no relayout is pending yet.
    bool onNodePainted(const QString& nodeId, QSizeF size);

    // Run by the scheduled relayout: clears the pending flag and gives a copy of the sizes.
    QHash<QString, QSizeF> takeForRelayout();

    bool relayoutScheduled() const { return relayoutScheduled_; }
    const QHash<QString, QSizeF>& sizes() const { return sizes_; }

private:
    QHash<QString, QSizeF> sizes_;
    bool relayoutScheduled_ = false;
};

}  // namespace idealoom
