#pragma once

#include <QPointF>
#include <QRectF>
#include <functional>
#include <optional>
#include <vector>

#include "features/map_view/canvas/grid_cells.h"

namespace idealoom {

// The laid-out node centres in the buckets of a coarse grid, so that a point finds the few nodes
// whose boxes can hold it without walking the sheet. Nodes are known by their index in the
// sheet's list; boxes are drawn in list order, so of two boxes holding a point the one with the
// higher index is on top.
class NodeHitGrid {
public:
    static constexpr double cellSize = 256;

    NodeHitGrid() = default;
    // centres and placed run parallel to the sheet's list; unplaced nodes are left out.
    NodeHitGrid(std::vector<QPointF> centres, const std::vector<char>& placed);

    // Every placed node whose centre lies within `reach` of the point in both axes, in no
    // particular order.
    void forEachNear(QPointF point, double reach, const std::function<void(int index)>& visit) const;
    // The highest index among the nodes near the point (as above) for which `holds` is true.
    std::optional<int> topmost(QPointF point, double reach,
                               const std::function<bool(int index)>& holds) const;
    // The lowest such index.
    std::optional<int> lowest(QPointF point, double reach, const std::function<bool(int index)>& holds) const;

    // Every placed node whose centre lies in the area (edges included), ascending: the order
    // the boxes are drawn in.
    void collect(const QRectF& area, std::vector<int>& out) const;

    bool isEmpty() const { return items_.empty(); }

private:
    std::vector<QPointF> centres_;
    GridCells grid_;
    // Cell c holds items_[cellStart_[c] .. cellStart_[c + 1]), cells row by row.
    std::vector<int> cellStart_;
    std::vector<int> items_;
};

}  // namespace idealoom
