#include "features/map_view/canvas/mindmap_canvas.h"

#include <QPaintEvent>
#include <QPainter>

namespace idealoom {

struct MindMapCanvas::State {
    MindMap map;
    int sheetIndex = 0;
};

MindMapCanvas::MindMapCanvas(MindMap map, int sheetIndex, QWidget* parent)
    : QWidget(parent), d_(std::make_unique<State>(State{std::move(map), sheetIndex})) {
    setObjectName(QStringLiteral("mindmap_canvas"));
}

MindMapCanvas::~MindMapCanvas() = default;

void MindMapCanvas::setMap(MindMap map, int sheetIndex) {
    d_->map = std::move(map);
    d_->sheetIndex = sheetIndex;
    update();
}

const MindMap& MindMapCanvas::map() const { return d_->map; }
int MindMapCanvas::sheetIndex() const { return d_->sheetIndex; }
bool MindMapCanvas::consumeBackRequest() { return false; }
std::optional<QRectF> MindMapCanvas::nodeRectOnScreen(const QString&) const { return std::nullopt; }
std::optional<QString> MindMapCanvas::nodeAt(QPointF) const { return std::nullopt; }
std::optional<QString> MindMapCanvas::selectedNodeId() const { return std::nullopt; }

void MindMapCanvas::paintEvent(QPaintEvent*) {}

}  // namespace idealoom
