/*
 * Sorts node centres into the cells of a uniform grid by counting, then answers point and area
 * queries by scanning the cells under the query's rectangle. The cells are not rebuilt after
 * construction: a move marks entries that no longer hold as stale and keeps nodes placed elsewhere
 * in a side list, which queries scan in full before the cells. A node is therefore reported from
 * its cell or from the side list, not from both.
 */
#include "features/map_view/canvas/node_hit_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace idealoom {

NodeHitGrid::NodeHitGrid(std::vector<QPointF> centres, const std::vector<char>& placed)
    : centres_(std::move(centres)), inCells_(centres_.size(), 0) {
    const auto usable = [&](std::size_t i) {
        // `placed` may be shorter than the centres: nodes past its end count as unplaced. A centre
        // that is not finite belongs to no cell.
        return i < placed.size() && placed[i] && std::isfinite(centres_[i].x()) &&
               std::isfinite(centres_[i].y());
    };
    double minX = std::numeric_limits<double>::infinity();
    double minY = minX;
    double maxX = -minX;
    double maxY = -minX;
    std::size_t count = 0;
    for (std::size_t i = 0; i < centres_.size(); ++i) {
        if (!usable(i))
            continue;
        minX = std::min(minX, centres_[i].x());
        minY = std::min(minY, centres_[i].y());
        maxX = std::max(maxX, centres_[i].x());
        maxY = std::max(maxY, centres_[i].y());
        ++count;
    }
    if (count == 0)
        return;
    grid_ = GridCells::over(minX, minY, maxX, maxY, count, cellSize);
    const std::size_t cells = grid_.count();
    cellStart_.assign(cells + 1, 0);
    std::vector<int> cellOf(centres_.size(), -1);
    for (std::size_t i = 0; i < centres_.size(); ++i) {
        if (!usable(i))
            continue;
        inCells_[i] = 1;
        cellOf[i] = int(grid_.index(grid_.row(centres_[i].y()), grid_.column(centres_[i].x())));
        // Counted one slot up so that the running sum below turns counts into start offsets: cells
        // holding 2, 0 and 3 nodes give 0, 2, 0, 3 here and 0, 2, 2, 5 after it.
        ++cellStart_[std::size_t(cellOf[i]) + 1];
    }
    for (std::size_t c = 0; c < cells; ++c) cellStart_[c + 1] += cellStart_[c];
    items_.resize(count);
    // The next free slot of each cell; cellStart_ itself must stay as it is for the queries.
    std::vector<int> fill(cellStart_.begin(), cellStart_.end() - 1);
    for (std::size_t i = 0; i < centres_.size(); ++i) {
        if (cellOf[i] >= 0)
            items_[std::size_t(fill[std::size_t(cellOf[i])]++)] = int(i);
    }
}

// Constant time: the last extra takes the freed place. When the dropped one is itself the last,
// its place is written twice, so the -1 has to come at the end.
void NodeHitGrid::dropExtra(std::size_t index) {
    int& place = extraAt_[index];
    if (place < 0)
        return;
    const Extra last = extra_.back();
    extra_[std::size_t(place)] = last;
    extraAt_[std::size_t(last.index)] = place;
    extra_.pop_back();
    place = -1;
}

void NodeHitGrid::move(std::span<const int> moved, const std::vector<QPointF>& centres,
                       const std::vector<char>& placed) {
    // Allocated on the first move only; until then isStale reads the empty list as nothing being
    // stale.
    if (stale_.empty()) {
        stale_.assign(centres_.size(), 0);
        extraAt_.assign(centres_.size(), -1);
    }
    for (const int i : moved) {
        const auto at = std::size_t(i);
        // A negative index turns into a huge unsigned one and is skipped here too.
        if (at >= centres_.size() || at >= centres.size())
            continue;
        const QPointF centre = centres[at];
        const bool usable =
            at < placed.size() && placed[at] && std::isfinite(centre.x()) && std::isfinite(centre.y());
        // A node back at the centre its cell was made from is answered by the cell again, so it
        // must leave the side list or it would be visited twice.
        const bool asInCells = usable && inCells_[at] && centre == centres_[at];
        stale_[at] = !asInCells;
        if (!usable || asInCells) {
            dropExtra(at);
        } else if (extraAt_[at] >= 0) {
            extra_[std::size_t(extraAt_[at])].centre = centre;
        } else {
            extraAt_[at] = int(extra_.size());
            extra_.push_back({i, centre});
        }
    }
}

void NodeHitGrid::forEachNear(QPointF point, double reach,
                              const std::function<void(int index)>& visit) const {
    if (!std::isfinite(point.x()) || !std::isfinite(point.y()))
        return;
    const auto near = [&](QPointF centre) {
        return std::abs(centre.x() - point.x()) <= reach && std::abs(centre.y() - point.y()) <= reach;
    };
    for (const Extra& extra : extra_) {
        if (near(extra.centre))
            visit(extra.index);
    }
    if (items_.empty())
        return;
    const int left = grid_.column(point.x() - reach);
    const int right = grid_.column(point.x() + reach);
    const int top = grid_.row(point.y() - reach);
    const int bottom = grid_.row(point.y() + reach);
    for (int r = top; r <= bottom; ++r) {
        for (int c = left; c <= right; ++c) {
            const std::size_t cell = grid_.index(r, c);
            for (int k = cellStart_[cell]; k < cellStart_[cell + 1]; ++k) {
                const int i = items_[std::size_t(k)];
                // The cells only narrow the search: those at the rim also hold centres beyond the
                // reach, so each centre is still tested.
                if (!isStale(i) && near(centres_[std::size_t(i)]))
                    visit(i);
            }
        }
    }
}

void NodeHitGrid::collect(const QRectF& area, std::vector<int>& out) const {
    out.clear();
    if (!std::isfinite(area.left()) || !std::isfinite(area.top()) || !std::isfinite(area.right()) ||
        !std::isfinite(area.bottom()))
        return;
    const auto inside = [&](QPointF centre) {
        return centre.x() >= area.left() && centre.x() <= area.right() && centre.y() >= area.top() &&
               centre.y() <= area.bottom();
    };
    for (const Extra& extra : extra_) {
        if (inside(extra.centre))
            out.push_back(extra.index);
    }
    if (!items_.empty()) {
        for (int r = grid_.row(area.top()); r <= grid_.row(area.bottom()); ++r) {
            for (int c = grid_.column(area.left()); c <= grid_.column(area.right()); ++c) {
                const std::size_t cell = grid_.index(r, c);
                for (int k = cellStart_[cell]; k < cellStart_[cell + 1]; ++k) {
                    const int i = items_[std::size_t(k)];
                    if (!isStale(i) && inside(centres_[std::size_t(i)]))
                        out.push_back(i);
                }
            }
        }
    }
    // The side list and the row-by-row cells both yield indices out of list order, and callers
    // rely on drawing order.
    std::sort(out.begin(), out.end());
}

std::optional<int> NodeHitGrid::topmost(QPointF point, double reach,
                                        const std::function<bool(int index)>& holds) const {
    std::optional<int> found;
    forEachNear(point, reach, [&](int i) {
        // Nodes arrive in no useful order, so all near ones are visited, but `holds` runs only for
        // an index that would win: of 3, 7, 5 arriving in turn, 5 is not asked about once 7 held.
        if ((!found || i > *found) && holds(i))
            found = i;
    });
    return found;
}

std::optional<int> NodeHitGrid::lowest(QPointF point, double reach,
                                       const std::function<bool(int index)>& holds) const {
    std::optional<int> found;
    forEachNear(point, reach, [&](int i) {
        if ((!found || i < *found) && holds(i))
            found = i;
    });
    return found;
}

}  // namespace idealoom
