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
    origin_ = QPointF(minX, minY);
    // As for the node grid: a sheet spread far apart gets coarser cells, not a huge grid.
    const double maxCells = 4.0 * double(boxes_.size()) + 64;
    const double area = (maxX - minX + cellSize) * (maxY - minY + cellSize);
    cell_ = std::max(cellSize, std::sqrt(area / maxCells));
    columns_ = int(std::floor((maxX - minX) / cell_)) + 1;
    rows_ = int(std::floor((maxY - minY) / cell_)) + 1;
    const std::size_t cells = std::size_t(columns_) * std::size_t(rows_);
    cellStart_.assign(cells + 1, 0);
    const auto eachCell = [&](const Box& box, auto&& visit) {
        for (int r = row(box.top); r <= row(box.bottom); ++r) {
            for (int c = column(box.left); c <= column(box.right); ++c)
                visit(std::size_t(r) * std::size_t(columns_) + std::size_t(c));
        }
    };
    const auto isLong = [&](const Box& box) {
        return (long(column(box.right)) - column(box.left) + 1) * (long(row(box.bottom)) - row(box.top) + 1) >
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

int ConnectorGrid::column(double x) const {
    return int(std::clamp(std::floor((x - origin_.x()) / cell_), 0.0, double(columns_ - 1)));
}

int ConnectorGrid::row(double y) const {
    return int(std::clamp(std::floor((y - origin_.y()) / cell_), 0.0, double(rows_ - 1)));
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
    const bool missesGrid = area.right() < origin_.x() || area.bottom() < origin_.y() ||
                            area.left() > origin_.x() + columns_ * cell_ ||
                            area.top() > origin_.y() + rows_ * cell_;
    if (!missesGrid) {
        for (int r = row(area.top()); r <= row(area.bottom()); ++r) {
            for (int c = column(area.left()); c <= column(area.right()); ++c) {
                const std::size_t cell = std::size_t(r) * std::size_t(columns_) + std::size_t(c);
                for (int k = cellStart_[cell]; k < cellStart_[cell + 1]; ++k) take(items_[std::size_t(k)]);
            }
        }
    }
    std::sort(out.begin(), out.end());
}

}  // namespace idealoom
