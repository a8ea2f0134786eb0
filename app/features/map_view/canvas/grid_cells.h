#pragma once

#include <QPointF>
#include <algorithm>
#include <cmath>
#include <cstddef>

namespace idealoom {

// The square cells of a canvas index over the bounding box of its items, numbered row by row.
struct GridCells {
    QPointF origin;
    double cell = 0;
    int columns = 0;
    int rows = 0;

    // Cells of at least minimumCell, and about four per item at most: a sheet spread far apart (a
    // pinned node miles away) gets coarser cells, not a huge grid.
    static GridCells over(double minX, double minY, double maxX, double maxY, std::size_t items,
                          double minimumCell) {
        GridCells grid;
        grid.origin = QPointF(minX, minY);
        const double maxCells = 4.0 * double(items) + 64;
        const double area = (maxX - minX + minimumCell) * (maxY - minY + minimumCell);
        grid.cell = std::max(minimumCell, std::sqrt(area / maxCells));
        grid.columns = int(std::floor((maxX - minX) / grid.cell)) + 1;
        grid.rows = int(std::floor((maxY - minY) / grid.cell)) + 1;
        return grid;
    }

    std::size_t count() const { return std::size_t(columns) * std::size_t(rows); }
    // The cell column and row of a point, clamped into the grid.
    int column(double x) const {
        return int(std::clamp(std::floor((x - origin.x()) / cell), 0.0, double(columns - 1)));
    }
    int row(double y) const {
        return int(std::clamp(std::floor((y - origin.y()) / cell), 0.0, double(rows - 1)));
    }
    std::size_t index(int r, int c) const { return std::size_t(r) * std::size_t(columns) + std::size_t(c); }
};

}  // namespace idealoom
