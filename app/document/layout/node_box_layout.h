#pragma once

#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <vector>

#include "document/layout/node_text_block.h"

namespace idealoom {

class MindMapNode;

// Where everything inside one node box goes, in box coordinates (the box's top left is (0, 0)).
// Measurement takes only `size`; the node painter draws the parts at these places, so a box is
// painted exactly as large as it was measured.
struct NodeBoxLayout {
    struct Chip {
        NodeTextBlock label;
        QRectF rect;  // the chip, its 4/1 inner spacing included
    };

    QSizeF size;
    qreal fontSize = 13;
    qreal horizontalMargin = 12;
    qreal verticalMargin = 6;
    qreal borderWidth = 1;
    qreal maxWidth = 200;

    int iconCount = 0;  // icons shown, at most 5
    qreal iconSize = 0;
    QRectF iconRow;  // empty without icons
    NodeTextBlock text;
    QRectF textRect;
    qreal badgeWidth = 0;  // to the right of the text, aligned to its top
    QRectF badgeRect;
    std::vector<Chip> chips;
    std::vector<QRectF> chipRows;
    NodeTextBlock detail;  // text empty when the node shows no detail preview
    QRectF detailRect;

    static constexpr int maxIconsShown = 5;
    static constexpr int tagChipsShown = 3;

    static NodeBoxLayout compute(const MindMapNode& node, bool isRoot, const QFont& baseFont, bool aiBadged);
};

}  // namespace idealoom
