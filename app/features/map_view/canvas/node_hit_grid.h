#pragma once

#include <QPointF>
#include <QRectF>
#include <functional>
#include <optional>
#include <span>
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

    bool isEmpty() const { return items_.empty() && extra_.empty(); }

    // The nodes at `moved` (indices) now have these centres and placed flags (the whole arrays,
    // as for the constructor): the grid answers as one made from them would. A node hidden, or
    // shown again where the grid has it, keeps its cell entry; one placed elsewhere leaves its
    // cell and is looked at one by one, so a caller makes a new grid once many did.
    void move(std::span<const int> moved, const std::vector<QPointF>& centres,
              const std::vector<char>& placed);
    // How many nodes are looked at one by one.
    std::size_t movedCount() const { return extra_.size(); }

private:
    bool isStale(int index) const { return !stale_.empty() && stale_[static_cast<std::size_t>(index)]; }
    void dropExtra(std::size_t index);

    // The centres the cells were made from.
    std::vector<QPointF> centres_;
    std::vector<char> inCells_;
    // By index: the node's cell entry does not hold now (hidden or placed elsewhere).
    std::vector<char> stale_;
    // Nodes placed elsewhere than their cells say, with their centres, and each index's place
    // in that list (-1: none).
    struct Extra {
        int index;
        QPointF centre;
    };
    std::vector<Extra> extra_;
    std::vector<int> extraAt_;
    GridCells grid_;
    // Cell c holds items_[cellStart_[c] .. cellStart_[c + 1]), cells row by row.
    std::vector<int> cellStart_;
    std::vector<int> items_;
};

}  // namespace idealoom
