#include "features/map_view/canvas/connector_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace idealoom {

ConnectorGrid::ConnectorGrid(const std::vector<QPointF>& centres, const std::vector<char>& placed,
                             const std::vector<int>& parents, double reach) {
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
        boxes_.push_back({int(i), std::min(a.x(), b.x()) - reach, std::min(a.y(), b.y()) - reach,
                          std::max(a.x(), b.x()) + reach, std::max(a.y(), b.y()) + reach});
    }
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
    const auto isLong = [&](const Box& box) {
        return (long(grid_.column(box.right)) - grid_.column(box.left) + 1) *
                   (long(grid_.row(box.bottom)) - grid_.row(box.top) + 1) >
               maxCellsPerConnector;
    };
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

void ConnectorGrid::collect(const QRectF& area, std::vector<int>& out) const {
    out.clear();
    if (boxes_.empty() || !std::isfinite(area.left()) || !std::isfinite(area.top()) ||
        !std::isfinite(area.right()) || !std::isfinite(area.bottom()))
        return;
    if (++query_ == 0) {
        std::fill(seen_.begin(), seen_.end(), 0);
        query_ = 1;
    }
    const auto take = [&](int k) {
        const Box& box = boxes_[std::size_t(k)];
        if (seen_[std::size_t(k)] == query_ || !meets(box, area))
            return;
        seen_[std::size_t(k)] = query_;
        out.push_back(box.child);
    };
    for (const int k : long_) take(k);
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
    std::sort(out.begin(), out.end());
}

}  // namespace idealoom
