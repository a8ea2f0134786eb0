/*
 * Times the painting of one synthetic sheet of 10,000 nodes into an off-screen image. The sheet is
 * built once, on first use, and shared by the benchmarks here, which go through one frame routine
 * with a mask that picks connectors, boxes, both or neither. The zoom argument sets how much of
 * the sheet is visible, and so how many boxes get past the culling. Boxes are measured while the
 * sheet is built, so that work stays out of the timed frames.
 */
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <vector>

#include "core/models/cloud_style.h"
#include "core/models/mind_map_edge.h"
#include "core/models/mind_map_node.h"
#include "document/layout/node_box_layout.h"
#include "document/layout/node_centres.h"
#include "document/layout/node_id_index.h"
#include "features/map_view/paint/edge_painter.h"
#include "features/map_view/paint/node_decoration.h"
#include "features/map_view/paint/node_painter.h"
#include "platform/theme/color_scheme.h"

namespace idealoom {
namespace {

// Node indexes run row by row, index = r * columns + c. The edges below wrap at a literal 10000,
// which has to follow if columns or rows change.
constexpr int columns = 100;
constexpr int rows = 100;
// The last centre falls at 60 + 99 * 125 = 12435 across and 35 + 99 * 70 = 6965 down, inside the
// 12800 by 7200 units visible at zoom 0.1.
constexpr qreal columnStep = 125;
constexpr qreal rowStep = 70;

// A 10,000-node sheet on a grid that just fills a 1280 × 720 view at zoom 0.1: each row hangs
// off its first node, each node off its left neighbour, with the content mix of a real map.
struct Sheet {
    ModelList<MindMapNode> nodes;
    ModelList<MindMapEdge> edges;
    // boxes, flags and topLefts run parallel to nodes: the same index means the same node in all
    // four.
    std::vector<NodeBoxLayout> boxes;
    std::vector<NodePaintFlags> flags;
    std::vector<QPointF> topLefts;
    NodeCentres centres;
};

// The static is filled on the first call and then stays in place, so the pointers that a frame
// takes into it remain valid.
const Sheet& sheet() {
    static const Sheet built = [] {
        Sheet s;
        const LocalDateTime created = LocalDateTime::fromSecsSinceEpoch(1'700'000'000);
        std::vector<MindMapNode> nodes;
        const auto idOf = [](int c, int r) { return QStringLiteral("n%1_%2").arg(c).arg(r); };
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                const int i = r * columns + c;
                std::optional<QString> parent;
                // Only node 0 is left without a parent, which matches isRoot below. The node at
                // column c and row r sits c + r levels under it, so the deepest is 198 levels
                // down.
                if (c > 0)
                    parent = idOf(c - 1, r);
                else if (r > 0)
                    parent = idOf(0, r - 1);
                MindMapNode::Fields f{.id = idOf(c, r),
                                      .mapId = "map-1",
                                      .sheetId = "sheet-1",
                                      .parentId = parent,
                                      .text = QStringLiteral("Idea %1").arg(i),
                                      .createdAt = created,
                                      .modifiedAt = created};
                // Node 0 gets all of these extras, as 0 divides by every step. Since 100 columns
                // divide evenly by 5 and 50, icons stay in every fifth column and clouds in
                // columns 0 and 50, while the steps 7, 11 and 13 shift from row to row.
                if (i % 5 == 0)
                    f.icons = {"star", "priority_2"};
                if (i % 7 == 0)
                    f.tags = {"alpha", "beta", "gamma", "delta"};
                if (i % 11 == 0)
                    f.detailHtml = QStringLiteral("<p>Detail of %1</p>").arg(i);
                if (i % 13 == 0)
                    f.noteHtml = "<p>note</p>";
                if (i % 50 == 0)
                    f.cloud = CloudStyle();
                nodes.emplace_back(std::move(f));
                s.flags.push_back({.selected = i == 42, .isRoot = i == 0, .searchHit = i % 97 == 0});
            }
        }
        s.nodes = ModelList<MindMapNode>(std::move(nodes));
        auto index = std::make_shared<NodeIdIndex>(s.nodes.size());
        std::vector<QPointF> centres;
        for (std::size_t i = 0; i < s.nodes.size(); ++i) {
            const MindMapNode& node = s.nodes[i];
            index->insert(node.id(), static_cast<int>(i));
            s.boxes.push_back(NodeBoxLayout::compute(node, s.flags[i].isRoot, QApplication::font(), false));
            const int c = static_cast<int>(i) % columns;
            const int r = static_cast<int>(i) / columns;
            const QPointF centre(60 + c * columnStep, 35 + r * rowStep);
            centres.push_back(centre);
            // The grid gives centres but painting needs corners: an 80 by 30 box centred on (60,
            // 35) starts at (20, 20).
            s.topLefts.push_back(centre - QPointF(s.boxes.back().size.width() / 2, s.boxes.back().size.height() / 2));
        }
        s.centres = NodeCentres(s.nodes, std::move(index), std::move(centres), std::vector<char>(s.nodes.size(), 1));
        std::vector<MindMapEdge> edges;
        const DashPattern dashes[] = {DashPattern::solid, DashPattern::dashed, DashPattern::dotted, DashPattern::closeDots};
        for (int e = 0; e < 200; ++e) {
            // An edge spans 203 indexes, two rows down and three columns right unless the columns
            // run over: e = 1 joins node 37 (column 37, row 0) to node 240 (column 40, row 2).
            const int from = (e * 37) % 10000;
            const int to = (e * 37 + 203) % 10000;
            edges.push_back(MindMapEdge({.id = QStringLiteral("e%1").arg(e),
                                         .mapId = "map-1",
                                         .sheetId = "sheet-1",
                                         .sourceId = s.nodes[static_cast<std::size_t>(from)].id(),
                                         .targetId = s.nodes[static_cast<std::size_t>(to)].id(),
                                         .style = ArrowLinkStyle({.dash = dashes[e % 4],
                                                                  .startArrow = e % 3 ? ArrowType::none : ArrowType::circle})}));
        }
        s.edges = ModelList<MindMapEdge>(std::move(edges));
        return s;
    }();
    return built;
}

enum Layers { connectorsLayer = 1, boxesLayer = 2, bothLayers = 3 };

// One frame as the canvas paints it: connectors beneath, then every box whose painted extent
// meets the view. The layers are also timed apart to show where a frame's time goes.
void paintFrame(benchmark::State& state, int layers) {
    const qreal zoom = static_cast<qreal>(state.range(0)) / 100;
    const Sheet& s = sheet();
    const auto scheme =
        platform::ColorScheme::fromSeed(QColor::fromRgba(platform::idealoomSeedColor), platform::Brightness::light);
    const NodePainter boxes(scheme);
    const EdgePainter edges(scheme);
    QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
    // The view in sheet units, to match the scaled painter: at 30 percent it is about 4267 by
    // 2400.
    const QRectF visible(0, 0, 1280 / zoom, 720 / zoom);
    qint64 painted = 0;
    std::vector<NodePaintItem> items;
    items.reserve(s.boxes.size());
    const auto frame = [&] {
        image.fill(scheme.surface);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(zoom, zoom);
        if (layers & connectorsLayer)
            edges.paint(painter, s.nodes, s.edges, s.centres, visible);
        items.clear();
        for (std::size_t i = 0; i < s.boxes.size(); ++i) {
            // The extent is worked out before the layer test, so every variant walks all the
            // boxes. BM_PaintNothing therefore shows the cost of clearing the image and of this
            // walk, a base to compare the others with.
            const QRectF extent = nodePaintedExtent(s.boxes[i], s.flags[i], s.nodes[i].cloud().has_value())
                                      .translated(s.topLefts[i]);
            if (!(layers & boxesLayer) || !extent.intersects(visible))
                continue;
            items.push_back({&s.nodes[i], &s.boxes[i], s.topLefts[i], s.flags[i]});
        }
        boxes.paintNodes(painter, items);
        painted = static_cast<qint64>(items.size());
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    };
    // The steady frames of panning and hovering; a cold frame at a new zoom is timed below.
    frame();
    for (auto _ : state)
        frame();
    // Boxes handed to the painter in the last frame; 0 when the box layer is off.
    state.counters["boxes"] = static_cast<double>(painted);
}
void BM_PaintFrame(benchmark::State& state) { paintFrame(state, bothLayers); }
void BM_PaintConnectors(benchmark::State& state) { paintFrame(state, connectorsLayer); }
void BM_PaintBoxes(benchmark::State& state) { paintFrame(state, boxesLayer); }
void BM_PaintNothing(benchmark::State& state) { paintFrame(state, 0); }
BENCHMARK(BM_PaintNothing)->Arg(100)->Unit(benchmark::kMillisecond);

// Zoom in percent: 100, 30 and 10 (the whole sheet in view).
BENCHMARK(BM_PaintFrame)->Arg(100)->Arg(30)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintConnectors)->Arg(100)->Arg(30)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintBoxes)->Arg(100)->Arg(30)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace idealoom
