#pragma once

#include <QSizeF>
#include <QString>

#include "document/layout/node_centres.h"

namespace idealoom {

// Where a sheet's nodes go on the canvas: the centre of every placed node's box by node id (a
// node without an entry is not drawn), and the canvas size.
struct LayoutResult {
    NodeCentres positions;
    QSizeF size;
};

}  // namespace idealoom
