#pragma once

#include <QPointF>
#include <QRectF>
#include <cstdint>
#include <span>
#include <vector>

#include "features/map_view/canvas/grid_cells.h"

namespace idealoom {

// The sheet's parent-child connectors in the cells of a coarse grid, by the box of their two
// ends, so that a frame visits only the connectors near the view instead of every one of the
// sheet. A connector is known by its child's index in the sheet's list. The box of the ends
// bounds the curve (its control points lie within it).
class ConnectorGrid {
public:
    static constexpr double cellSize = 512;
    // A connector spanning more cells than this is kept aside and checked at every query: the
    // few long ones near the root would otherwise fill a column of cells each.
    static constexpr int maxCellsPerConnector = 64;

    ConnectorGrid() = default;
    // The arrays run parallel to the sheet's list: centres, whether placed, and each node's
    // parent as a list index (-1: none). `reach` grows every box (half the stroke, a cap).
    ConnectorGrid(const std::vector<QPointF>& centres, const std::vector<char>& placed,
                  const std::vector<int>& parents, double reach);

    // The child indices, ascending, of the connectors whose grown box meets the area (edges
    // included, so a level connector is found too).
    void collect(const QRectF& area, std::vector<int>& out) const;

    bool isEmpty() const { return boxes_.empty() && extra_.empty(); }

    // The nodes at `moved` (indices) now have these centres and placed flags (the whole arrays,
    // as for the constructor, with the same parents): the connectors at both ends of each are
    // found as a grid made from them would find them. A connector hidden, or shown again where
    // the cells have it, keeps its cells; one that runs elsewhere now leaves them and is looked
    // at one by one, so a caller makes a new grid once many did.
    void move(std::span<const int> moved, const std::vector<QPointF>& centres,
              const std::vector<char>& placed, const std::vector<int>& parents);
    // How many connectors are looked at one by one.
    std::size_t movedCount() const { return extra_.size(); }

private:
    struct Box {
        int child;
        double left, top, right, bottom;
    };
    static bool sameBox(const Box& a, const Box& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    }
    void dropExtra(std::size_t child);
    bool meets(const Box& box, const QRectF& area) const {
        return box.left <= area.right() && box.right >= area.left() && box.top <= area.bottom() &&
               box.bottom >= area.top();
    }

    std::vector<Box> boxes_;
    double reach_ = 0;
    // By child index: its box in boxes_ (-1: none).
    std::vector<int> boxOf_;
    // By child index: the connector's place in the cells no longer holds.
    std::vector<char> stale_;
    // The connectors of moved nodes, and each child's place in that list (-1: none).
    std::vector<Box> extra_;
    std::vector<int> extraAt_;
    GridCells grid_;
    // Cell c holds box indices items_[cellStart_[c] .. cellStart_[c + 1]), cells row by row.
    std::vector<int> cellStart_;
    std::vector<int> items_;
    std::vector<int> long_;
    // Marks a box already taken by the current query, so one met in several cells counts once.
    mutable std::vector<std::uint32_t> seen_;
    mutable std::uint32_t query_ = 0;
};

}  // namespace idealoom
