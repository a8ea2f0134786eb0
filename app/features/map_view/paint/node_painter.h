#pragma once

#include <QPointF>
#include <QRectF>
#include <memory>
#include <span>

#include "features/map_view/paint/node_paint_flags.h"
#include "platform/theme/color_scheme.h"

class QPainter;

namespace idealoom {

class CloudStyle;
class MindMapNode;
struct NodeBoxLayout;

// Paints node boxes exactly at the places their NodeBoxLayout measured, under whatever view
// transform the painter carries. Holds its fonts, pens and glyph strings so that painting
// thousands of boxes a frame allocates little; parts that would be under a device pixel at the
// painter's scale are left out, as they would not show, and boxes are kept as pictures at the
// current scale.
// One box of a batch; the node and its layout must outlive the call.
struct NodePaintItem {
    const MindMapNode* node = nullptr;
    const NodeBoxLayout* box = nullptr;
    QPointF topLeft;
    NodePaintFlags flags;
};

class NodePainter {
public:
    explicit NodePainter(const platform::ColorScheme& scheme);
    ~NodePainter();
    NodePainter(const NodePainter&) = delete;
    NodePainter& operator=(const NodePainter&) = delete;

    const platform::ColorScheme& colorScheme() const;

    // The node's glow, cloud, box and content with the box's top left at `topLeft`.
    void paintNode(QPainter& painter, const MindMapNode& node, const NodeBoxLayout& box, QPointF topLeft,
                   const NodePaintFlags& flags) const;
    // Many boxes in order, as paintNode would paint them one by one but faster: the frame's
    // boxes in one call.
    void paintNodes(QPainter& painter, std::span<const NodePaintItem> items) const;
    // On by default: boxes are kept as pictures at the current scale (for a scale-only view
    // transform) and copied to whole device pixels; off paints every box afresh.
    void setPictureCacheEnabled(bool enabled);
    // A cloud outline around a box; paintNode draws the node's own cloud already.
    void paintCloud(QPainter& painter, const CloudStyle& cloud, const QRectF& box) const;

private:
    void paintDirect(QPainter& painter, const MindMapNode& node, const NodeBoxLayout& box, QPointF topLeft,
                     const NodePaintFlags& flags) const;

    struct State;
    std::unique_ptr<State> d_;
};

}  // namespace idealoom
