/*
 * Sorts the boxes around parent-child connectors into grid cells, so that a query tests only those
 * near its area. The constructor fills the cells once and they are not rebuilt; move() marks
 * outdated entries in stale_ and puts changed boxes into extra_. collect() then joins three
 * sources, extra_, long_ and the cells, into one ascending list. Box indices point into boxes_,
 * while results and the per-node arrays use child indices.
 */
#include "features/map_view/canvas/connector_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace idealoom {

ConnectorGrid::ConnectorGrid(const std::vector<QPointF>& centres, const std::vector<char>& placed,
                             const std::vector<int>& parents, double reach)
    : reach_(reach), boxOf_(centres.size(), -1) {
    // Hidden or non-finite ends give no connector, and boxOf_ keeps -1 for that child.
    const auto usable = [&](std::size_t i) {
        return i < placed.size() && placed[i] && std::isfinite(centres[i].x()) &&
               std::isfinite(centres[i].y());
    };
    for (std::size_t i = 0; i < centres.size() && i < parents.size(); ++i) {
        const int parent = parents[i];
        if (parent < 0 || !usable(i) || !usable(std::size_t(parent)))
            continue;
        const QPointF a = centres[std::size_t(parent)];
        const QPointF b = centres[i];
        boxOf_[i] = int(boxes_.size());
        // With reach 10, ends at (0, 0) and (100, 40) give a box from (-10, -10) to (110, 50).
        // Boxes are appended in ascending child order, which collect() relies on for long_.
        boxes_.push_back({int(i), std::min(a.x(), b.x()) - reach, std::min(a.y(), b.y()) - reach,
                          std::max(a.x(), b.x()) + reach, std::max(a.y(), b.y()) + reach});
    }
    // The cell arrays stay unmade here, so collect() must test boxes_ before it touches them.
    if (boxes_.empty())
        return;
    double minX = std::numeric_limits<double>::infinity();
    double minY = minX;
    double maxX = -minX;
    double maxY = -minX;
    for (const Box& box : boxes_) {
        minX = std::min(minX, box.left);
        minY = std::min(minY, box.top);
        maxX = std::max(maxX, box.right);
        maxY = std::max(maxY, box.bottom);
    }
    grid_ = GridCells::over(minX, minY, maxX, maxY, boxes_.size(), cellSize);
    const std::size_t cells = grid_.count();
    cellStart_.assign(cells + 1, 0);
    const auto eachCell = [&](const Box& box, auto&& visit) {
        for (int r = grid_.row(box.top); r <= grid_.row(box.bottom); ++r) {
            for (int c = grid_.column(box.left); c <= grid_.column(box.right); ++c) visit(grid_.index(r, c));
        }
    };
    // A box over 8 by 8 cells is exactly 64 and stays in the cells; 9 by 8 makes 72 and goes to
    // long_.
    const auto isLong = [&](const Box& box) {
        return (long(grid_.column(box.right)) - grid_.column(box.left) + 1) *
                   (long(grid_.row(box.bottom)) - grid_.row(box.top) + 1) >
               maxCellsPerConnector;
    };
    // Counts go one slot ahead so that the running sum turns them into starts: cells holding 2, 0
    // and 3 entries give 0, 2, 0, 3 and then 0, 2, 2, 5. The filling pass below must skip the same
    // long boxes, or entries would spill into the next cell.
    for (const Box& box : boxes_) {
        if (!isLong(box))
            eachCell(box, [&](std::size_t cell) { ++cellStart_[cell + 1]; });
    }
    for (std::size_t c = 0; c < cells; ++c) cellStart_[c + 1] += cellStart_[c];
    items_.resize(std::size_t(cellStart_[cells]));
    std::vector<int> fill(cellStart_.begin(), cellStart_.end() - 1);
    for (std::size_t k = 0; k < boxes_.size(); ++k) {
        if (isLong(boxes_[k]))
            long_.push_back(int(k));
        else
            eachCell(boxes_[k], [&](std::size_t cell) { items_[std::size_t(fill[cell]++)] = int(k); });
    }
    seen_.assign(boxes_.size(), 0);
}

// Fills the gap with the last box, so removal needs no shifting: with children 4, 7 and 9 listed,
// dropping 4 puts 9 in slot 0. The child's own place is cleared last, because it may itself be the
// last box, whose place was just rewritten.
void ConnectorGrid::dropExtra(std::size_t child) {
    int& place = extraAt_[child];
    if (place < 0)
        return;
    const Box last = extra_.back();
    extra_[std::size_t(place)] = last;
    extraAt_[std::size_t(last.child)] = place;
    extra_.pop_back();
    place = -1;
}

void ConnectorGrid::move(std::span<const int> moved, const std::vector<QPointF>& centres,
                         const std::vector<char>& placed, const std::vector<int>& parents) {
    const std::size_t count = std::min(centres.size(), parents.size());
    // Made at the first move; until then stale_ is empty, which collect() reads as nothing
    // outdated.
    if (stale_.size() != count) {
        stale_.assign(count, 0);
        extraAt_.assign(count, -1);
    }
    std::vector<char> isMoved(count, 0);
    for (const int i : moved) {
        if (i >= 0 && std::size_t(i) < count)
            isMoved[std::size_t(i)] = 1;
    }
    const auto usable = [&](std::size_t i) {
        return i < placed.size() && placed[i] && std::isfinite(centres[i].x()) &&
               std::isfinite(centres[i].y());
    };
    // A connector changes with either end: its child moved or its parent did.
    for (std::size_t k = 0; k < count; ++k) {
        const int parent = parents[k];
        if (!isMoved[k] && (parent < 0 || !isMoved[std::size_t(parent)]))
            continue;
        const bool drawn = parent >= 0 && usable(k) && usable(std::size_t(parent));
        if (!drawn) {
            stale_[k] = 1;
            dropExtra(k);
            continue;
        }
        const QPointF a = centres[std::size_t(parent)];
        const QPointF b = centres[k];
        const Box box{int(k), std::min(a.x(), b.x()) - reach_, std::min(a.y(), b.y()) - reach_,
                      std::max(a.x(), b.x()) + reach_, std::max(a.y(), b.y()) + reach_};
        const int inCells = k < boxOf_.size() ? boxOf_[k] : -1;
        // Exact comparison works because the same centres and reach yield the same doubles, so a
        // connector that returns to its old place is served by the cells again.
        if (inCells >= 0 && sameBox(boxes_[std::size_t(inCells)], box)) {
            stale_[k] = 0;
            dropExtra(k);
            continue;
        }
        // Hides the copy in the cells, else collect() would report this child twice or at its old
        // place.
        stale_[k] = 1;
        int& place = extraAt_[k];
        if (place < 0) {
            place = int(extra_.size());
            extra_.push_back(box);
        } else {
            extra_[std::size_t(place)] = box;
        }
    }
}

// Writes seen_ and query_ although const, so calls on one grid must not overlap.
void ConnectorGrid::collect(const QRectF& area, std::vector<int>& out) const {
    out.clear();
    if (!std::isfinite(area.left()) || !std::isfinite(area.top()) || !std::isfinite(area.right()) ||
        !std::isfinite(area.bottom()))
        return;
    // Tested before the check for empty boxes_, since move() can add connectors to a grid that was
    // made without any.
    for (const Box& box : extra_) {
        if (meets(box, area))
            out.push_back(box.child);
    }
    if (boxes_.empty()) {
        std::sort(out.begin(), out.end());
        return;
    }
    // Zero means never taken, so when the counter wraps the old marks are wiped and counting
    // restarts at 1.
    if (++query_ == 0) {
        std::fill(seen_.begin(), seen_.end(), 0);
        query_ = 1;
    }
    const auto take = [&](int k) {
        const Box& box = boxes_[std::size_t(k)];
        if (seen_[std::size_t(k)] == query_ || !meets(box, area) ||
            (!stale_.empty() && stale_[std::size_t(box.child)]))
            return;
        seen_[std::size_t(k)] = query_;
        out.push_back(box.child);
    };
    // The long ones come in ascending order: only what the extra list and the cells add is
    // sorted and merged in, since at a wide fan nearly every connector is a long one.
    const std::size_t fromExtra = out.size();
    for (const int k : long_) take(k);
    const std::size_t fromLong = out.size();
    const bool missesGrid = area.right() < grid_.origin.x() || area.bottom() < grid_.origin.y() ||
                            area.left() > grid_.origin.x() + grid_.columns * grid_.cell ||
                            area.top() > grid_.origin.y() + grid_.rows * grid_.cell;
    if (!missesGrid) {
        for (int r = grid_.row(area.top()); r <= grid_.row(area.bottom()); ++r) {
            for (int c = grid_.column(area.left()); c <= grid_.column(area.right()); ++c) {
                const std::size_t cell = grid_.index(r, c);
                for (int k = cellStart_[cell]; k < cellStart_[cell + 1]; ++k) take(items_[std::size_t(k)]);
            }
        }
    }
    // Taken only now, as push_back may invalidate iterators. For example, runs of 9, 2 from
    // extra_, 3, 8 from long_ and 7, 1 from the cells are sorted to 2, 9 and 3, 8 and 1, 7; the
    // first merge gives 1, 3, 7, 8 and the second 1, 2, 3, 7, 8, 9.
    const auto longBegin = out.begin() + std::ptrdiff_t(fromExtra);
    const auto cellsBegin = out.begin() + std::ptrdiff_t(fromLong);
    std::sort(out.begin(), longBegin);
    std::sort(cellsBegin, out.end());
    std::inplace_merge(longBegin, cellsBegin, out.end());
    std::inplace_merge(out.begin(), longBegin, out.end());
}

}  // namespace idealoom
