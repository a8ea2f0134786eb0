#include "features/map_view/canvas/painted_size_tracker.h"

#include <cmath>

namespace idealoom {

bool PaintedSizeTracker::sameSize(QSizeF a, QSizeF b) {
    return std::abs(a.width() - b.width()) < minimumChange &&
           std::abs(a.height() - b.height()) < minimumChange;
}

bool PaintedSizeTracker::onNodePainted(const QString& nodeId, QSizeF size) {
    // A box mid-layout can report a size that is no size; it must not become a measure.
    if (!std::isfinite(size.width()) || !std::isfinite(size.height()) || size.width() < 0 || size.height() < 0)
        return false;
    const auto known = sizes_.constFind(nodeId);
    if (known != sizes_.constEnd() && sameSize(*known, size))
        return false;
    sizes_.insert(nodeId, size);
    if (relayoutScheduled_)
        return false;
    relayoutScheduled_ = true;
    return true;
}

QHash<QString, QSizeF> PaintedSizeTracker::takeForRelayout() {
    relayoutScheduled_ = false;
    return sizes_;
}

}  // namespace idealoom
