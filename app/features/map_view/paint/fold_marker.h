#pragma once

#include <QPointF>
#include <QRectF>
#include <span>

#include "platform/theme/color_scheme.h"

class QPainter;

namespace idealoom {

// The small disc beside a node with children, on the side where its children hang: a folded node
// shows how many children it hides; an unfolded one (only while selected) shows a bar. Clicking
// it folds or unfolds the node.
struct FoldMarker {
    QRectF box;             // the node's box, scene units
    bool towardsRight = true;
    bool collapsed = true;
    int hiddenChildren = 0;  // direct children, shown while collapsed
};

// The disc's rectangle in scene units, just outside the box on the marker's side.
QRectF foldMarkerRect(const FoldMarker& marker);

// The number as drawn: "99+" above 99.
QString foldMarkerText(int hiddenChildren);

void paintFoldMarkers(QPainter& painter, std::span<const FoldMarker> markers, const platform::ColorScheme& scheme);

}  // namespace idealoom
