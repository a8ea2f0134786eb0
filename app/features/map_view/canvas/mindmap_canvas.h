#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "core/models/mind_map.h"

namespace idealoom {

// The interactive view of one sheet of one map: nodes and connectors painted under a pan and
// zoom transform, one selected node, and the floating overlays. The map screen hands it every
// reloaded map through setMap; selection, cut, transform and search survive those reloads.
class MindMapCanvas : public QWidget {
    Q_OBJECT
public:
    MindMapCanvas(MindMap map, int sheetIndex, QWidget* parent = nullptr);
    ~MindMapCanvas() override;

    // A new description: another map object (a reload) or another sheet index.
    void setMap(MindMap map, int sheetIndex);
    const MindMap& map() const;
    int sheetIndex() const;

    // The back action: true when it was used up here (it cleared the selection or cancelled a
    // pending cut), false when the screen may leave.
    bool consumeBackRequest();

    // Queries for tests and accessibility: a laid-out node's box in this widget's coordinates,
    // and the node whose box holds a point of this widget.
    std::optional<QRectF> nodeRectOnScreen(const QString& nodeId) const;
    std::optional<QString> nodeAt(QPointF point) const;
    std::optional<QString> selectedNodeId() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct State;
    std::unique_ptr<State> d_;
};

}  // namespace idealoom
