#pragma once

#include <QHash>
#include <QPointF>
#include <QSizeF>
#include <QString>

namespace idealoom {

// Where a sheet's nodes go on the canvas: the centre of every placed node's box by node id (a
// node without an entry is not drawn), and the canvas size.
struct LayoutResult {
    QHash<QString, QPointF> positions;
    QSizeF size;
};

}  // namespace idealoom
