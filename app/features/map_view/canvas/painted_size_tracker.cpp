#include "features/map_view/canvas/painted_size_tracker.h"

#include <cmath>

namespace idealoom {

bool PaintedSizeTracker::onNodePainted(const QString& nodeId, QSizeF size) {
    // A box mid-layout can report a size that is no size; it must not become a measure.
    if (!std::isfinite(size.width()) || !std::isfinite(size.height()) || size.width() < 0 || size.height() < 0)
        return false;
    const auto known = sizes_.constFind(nodeId);
    if (known != sizes_.constEnd() && std::abs(known->width() - size.width()) < minimumChange &&
        std::abs(known->height() - size.height()) < minimumChange)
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
