#include <benchmark/benchmark.h>

#include <malloc.h>
#include <qcoro/qcorotask.h>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/crypto/active_master_key.h"
#include "core/crypto/master_key.h"
#include "core/models/cloud_style.h"
#include "core/models/mind_map.h"
#include "core/storage/app_database.h"
#include "core/storage/database_holder.h"
#include "core/storage/map_store.h"
#include "document/layout/node_metrics.h"
#include "document/layout/tree_layout.h"
#include "document/load_mind_map.h"
#include "features/map_view/canvas/mindmap_canvas.h"
#include "generated_sheet.h"
#include "platform/state/state_scope.h"

namespace idealoom {
namespace {

constexpr int sheetSize = 10000;
const QSize viewSize(1280, 720);
constexpr int gridColumns = 60;

enum class Shape {
    bushy,  // every node has four children, all placed by the layout
    grid,   // the same tree with every node stored on a 60-column grid: at 0.1 all of it is in view
};

// On the grid each row hangs from the row above, each node from its left neighbour, so that
// connectors are short as in a real map.
int parentOf(int i, Shape shape) {
    if (shape == Shape::bushy)
        return (i - 1) / 4;
    return i % gridColumns == 0 ? i - gridColumns : i - 1;
}

// The node in the middle of the grid, or the root of the bushy tree.
QString middleOf(Shape shape) {
    const int rows = sheetSize / gridColumns;
    return shape == Shape::bushy ? QStringLiteral("n0") : QStringLiteral("n%1").arg(rows / 2 * gridColumns + gridColumns / 2);
}

// A seventh of the nodes carry tags, an eleventh a detail, a thirteenth a note.
ModelList<MindMapNode> generatedSheet(Shape shape) {
    const LocalDateTime created = LocalDateTime::fromSecsSinceEpoch(1'700'000'000);
    std::vector<MindMapNode> nodes;
    nodes.reserve(sheetSize);
    for (int i = 0; i < sheetSize; ++i) {
        MindMapNode::Fields f{
            .id = QStringLiteral("n%1").arg(i),
            .mapId = "map-1",
            .sheetId = "sheet-1",
            .parentId = i == 0 ? std::nullopt : std::optional<QString>(QStringLiteral("n%1").arg(parentOf(i, shape))),
            .text = shape == Shape::bushy ? QStringLiteral("Idea %1 with a few words").arg(i)
                                          : QStringLiteral("Idea %1").arg(i),
            .positionSide = i % 2 ? PositionSide::bottomOrRight : PositionSide::topOrLeft,
            .createdAt = created,
            .modifiedAt = created,
        };
        if (shape == Shape::grid) {
            f.positionX = (i % gridColumns) * 200.0;
            f.positionY = (i / gridColumns) * 40.0;
        }
        if (i % 7 == 0 && shape == Shape::bushy)
            f.tags = {"alpha", "beta"};
        if (i % 11 == 0)
            f.detailHtml = QStringLiteral("<p>Detail of %1</p>").arg(i);
        if (i % 13 == 0)
            f.noteHtml = QStringLiteral("<p>Note</p>");
        nodes.emplace_back(std::move(f));
    }
    return ModelList<MindMapNode>(std::move(nodes));
}

// A 10,000-node map stored in an encrypted database in a temporary folder, and a state scope
// whose database is that one.
class StoredMap {
public:
    explicit StoredMap(Shape shape) {
        std::array<unsigned char, MasterKey::kLength> bytes{};
        bytes.fill(9);
        ActiveMasterKey::set(MasterKey::fromBytes(bytes));
        db = std::make_shared<AppDatabase>(
            AppDatabase::Options{.dataDirectory = [path = folder.path()] { return path; }});
        const LocalDateTime created = LocalDateTime::fromSecsSinceEpoch(1'700'000'000);
        QCoro::waitFor(db->maps().save(MindMap({
            .id = "map-1",
            .title = "Benchmark",
            .createdAt = created,
            .modifiedAt = created,
            .sheets = {Sheet({.id = "sheet-1", .mapId = "map-1", .title = "Sheet", .rootNodeId = "n0"})},
            .nodes = generatedSheet(shape),
        })));
        scope.overrideWith(databaseProvider, std::make_unique<DatabaseHolder>([this] { return db; }));
    }
    ~StoredMap() {
        scope.reset();
        db.reset();
        ActiveMasterKey::clear();
    }

    MindMap load() {
        const auto run = [this]() -> QCoro::Task<std::optional<MindMap>> { co_return co_await loadMindMap(*db, "map-1"); };
        return *QCoro::waitFor(run());
    }

    QTemporaryDir folder;
    std::shared_ptr<AppDatabase> db;
    platform::StateScope scope;
};

void frame(MindMapCanvas& canvas, QImage& target) {
    QPainter painter(&target);
    canvas.render(&painter);
}

// What the user waits for when opening: reading the map, laying it out and the first frame.
// Arg 1 also counts the frame after it: centred on the root, with the relayout that the first
// frame's painted sizes cause.
void BM_CanvasOpen10k(benchmark::State& state) {
    StoredMap stored(Shape::bushy);
    QImage target(viewSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        const MindMap map = stored.load();
        auto canvas = std::make_unique<MindMapCanvas>(map, 0, stored.scope);
        canvas->resize(viewSize);
        frame(*canvas, target);
        if (state.range(0) == 1) {
            QCoreApplication::processEvents();
            frame(*canvas, target);
        }
        state.PauseTiming();
        canvas.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CanvasOpen10k)->ArgName("centred")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// One frame at a zoom, centred on the root, after the first frames at that zoom have run (the
// painted-size relayout included). Args: the scale in hundredths, the shape.
void BM_CanvasFrame10k(benchmark::State& state) {
    const Shape shape = Shape(state.range(1));
    StoredMap stored(shape);
    MindMapCanvas canvas(stored.load(), 0, stored.scope);
    canvas.resize(viewSize);
    QImage target(viewSize, QImage::Format_ARGB32_Premultiplied);
    frame(canvas, target);
    QCoreApplication::processEvents();
    const double scale = double(state.range(0)) / 100.0;
    canvas.setViewTransform(scale, QPointF());
    canvas.centerOnNode(middleOf(shape));
    for (int warm = 0; warm < 3; ++warm) {
        frame(canvas, target);
        QCoreApplication::processEvents();
    }
    canvas.centerOnNode(middleOf(shape));
    for (auto _ : state)
        frame(canvas, target);
    state.counters["boxes"] = canvas.lastPaintedNodeCount();
}
BENCHMARK(BM_CanvasFrame10k)
    ->ArgNames({"zoom", "grid"})
    ->ArgsProduct({{100, 30, 10}, {int(Shape::bushy), int(Shape::grid)}})
    ->Unit(benchmark::kMillisecond);

// The first frame at the farthest zoom, when most boxes are drawn for the first time.
void BM_CanvasFirstFarFrame10k(benchmark::State& state) {
    StoredMap stored(Shape::grid);
    QImage target(viewSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        state.PauseTiming();
        auto canvas = std::make_unique<MindMapCanvas>(stored.load(), 0, stored.scope);
        canvas->resize(viewSize);
        frame(*canvas, target);
        QCoreApplication::processEvents();
        canvas->setViewTransform(0.1, QPointF());
        canvas->centerOnNode(middleOf(Shape::grid));
        state.ResumeTiming();
        frame(*canvas, target);
        state.PauseTiming();
        state.counters["boxes"] = canvas->lastPaintedNodeCount();
        canvas.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CanvasFirstFarFrame10k)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- a map as an import leaves it ------------------------------------------------------------

// Eight children a node, texts of varied length, every node with the position that the import's
// placement stored, a free connector for every hundredth node (some dashed, with heads), and
// clouds, icons and tags here and there. Built in memory: saving 100,000 rows is not what these
// figures are about.
MindMap importedMap(int count) {
    const LocalDateTime created = LocalDateTime::fromSecsSinceEpoch(1'700'000'000);
    const auto idOf = bench_sheet::nodeId;
    std::vector<MindMapNode> nodes;
    nodes.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        MindMapNode::Fields f = bench_sheet::nodeFields(i, created);
        if (i % 200 == 0)
            f.cloud = CloudStyle();
        nodes.emplace_back(std::move(f));
    }
    ModelList<MindMapNode> positioned =
        bench_sheet::withPlacedPositions(ModelList<MindMapNode>(std::move(nodes)));
    std::vector<MindMapEdge> edges;
    const DashPattern dashes[] = {DashPattern::solid, DashPattern::solid, DashPattern::dashed,
                                  DashPattern::dotted};
    for (int e = 0; e < count / 100; ++e) {
        const int from = (e * 7919) % count;
        const int to = (from + 1 + (e * 104729) % 400) % count;
        edges.push_back(MindMapEdge(
            {.id = QStringLiteral("e%1").arg(e),
             .mapId = "map-1",
             .sheetId = "sheet-1",
             .sourceId = idOf(from),
             .targetId = idOf(to),
             .style = ArrowLinkStyle(
                 {.dash = dashes[e % 4], .startArrow = e % 3 ? ArrowType::none : ArrowType::circle})}));
    }
    return MindMap({
        .id = "map-1",
        .title = "Imported",
        .sourceFormat = SourceFormat::freeplane,
        .createdAt = created,
        .modifiedAt = created,
        .sheets = {Sheet({.id = "sheet-1", .mapId = "map-1", .title = "Sheet", .rootNodeId = idOf(0)})},
        .nodes = std::move(positioned),
        .edges = ModelList<MindMapEdge>(std::move(edges)),
    });
}

const MindMap& importedMapOf(int count) {
    static std::map<int, MindMap> built;
    auto it = built.find(count);
    if (it == built.end())
        it = built.emplace(count, importedMap(count)).first;
    return it->second;
}

// An empty encrypted database for the canvas's scope: the map itself is handed over in memory.
class EmptyDatabase {
public:
    EmptyDatabase() {
        std::array<unsigned char, MasterKey::kLength> bytes{};
        bytes.fill(9);
        ActiveMasterKey::set(MasterKey::fromBytes(bytes));
        db = std::make_shared<AppDatabase>(
            AppDatabase::Options{.dataDirectory = [path = folder.path()] { return path; }});
        scope.overrideWith(databaseProvider, std::make_unique<DatabaseHolder>([this] { return db; }));
    }
    ~EmptyDatabase() {
        scope.reset();
        db.reset();
        ActiveMasterKey::clear();
    }

    QTemporaryDir folder;
    std::shared_ptr<AppDatabase> db;
    platform::StateScope scope;
};

// A canvas on the imported map, opened and settled (centred on the root, queued work done),
// at the given scale about the root.
struct ImportedCanvas {
    ImportedCanvas(int count, double scale) : canvas(importedMapOf(count), 0, database.scope) {
        canvas.resize(viewSize);
        frame(canvas, target);
        QCoreApplication::processEvents();
        canvas.setViewTransform(scale, QPointF());
        canvas.centerOnNode(QStringLiteral("n0"));
        settle();
    }
    void settle() {
        for (int warm = 0; warm < 3; ++warm) {
            frame(canvas, target);
            QCoreApplication::processEvents();
        }
    }

    EmptyDatabase database;
    MindMapCanvas canvas;
    QImage target{viewSize, QImage::Format_ARGB32_Premultiplied};
};

// A steady frame at a zoom, centred on the root. Args: nodes, the scale in hundredths.
void BM_CanvasImportedFrame(benchmark::State& state) {
    ImportedCanvas open(int(state.range(0)), double(state.range(1)) / 100.0);
    for (auto _ : state) frame(open.canvas, open.target);
    state.counters["boxes"] = open.canvas.lastPaintedNodeCount();
}
BENCHMARK(BM_CanvasImportedFrame)
    ->ArgNames({"nodes", "zoom"})
    ->ArgsProduct({{10000, 100000}, {100, 30, 10}})
    ->Unit(benchmark::kMillisecond);

// A pan by one view height at zoom 1 into parts not painted before, and the work queued after
// that frame (a relayout for painted sizes, when the frame asks for one). The view starts with
// the root at its left edge and walks down the right-hand branches.
void BM_CanvasImportedPanFrame(benchmark::State& state) {
    ImportedCanvas open(int(state.range(0)), 1.0);
    const QPointF root = *open.canvas.nodeCentre(QStringLiteral("n0"));
    open.canvas.setViewTransform(1.0, QPointF(40 - root.x(), 0));
    open.settle();
    const int layoutsBefore = open.canvas.layoutCount();
    int boxes = 0;
    for (auto _ : state) {
        open.canvas.setViewTransform(1.0, open.canvas.translation() - QPointF(0, viewSize.height()));
        frame(open.canvas, open.target);
        QCoreApplication::processEvents();
        boxes += open.canvas.lastPaintedNodeCount();
    }
    state.counters["boxes"] = double(boxes) / double(state.iterations());
    state.counters["relayouts"] =
        double(open.canvas.layoutCount() - layoutsBefore) / double(state.iterations());
}
BENCHMARK(BM_CanvasImportedPanFrame)
    ->ArgName("nodes")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

// Zoomed out, a pan by one view height into parts not drawn before at that zoom, as the pan
// frame above; "slowest" is the longest pan in ms. Args: nodes, the scale in hundredths.
void BM_CanvasImportedFarPanFrame(benchmark::State& state) {
    const double scale = double(state.range(1)) / 100.0;
    ImportedCanvas open(int(state.range(0)), scale);
    const QPointF root = *open.canvas.nodeCentre(QStringLiteral("n0"));
    open.canvas.setViewTransform(scale, QPointF(40 - root.x() * scale, 0));
    open.settle();
    const int layoutsBefore = open.canvas.layoutCount();
    double slowest = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        open.canvas.setViewTransform(scale, open.canvas.translation() - QPointF(0, viewSize.height()));
        frame(open.canvas, open.target);
        QCoreApplication::processEvents();
        slowest = std::max(
            slowest,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // Every such frame is to stay short, so the longest counts beside the mean.
    state.counters["slowest"] = slowest;
    state.counters["boxes"] = open.canvas.lastPaintedNodeCount();
    state.counters["relayouts"] =
        double(open.canvas.layoutCount() - layoutsBefore) / double(state.iterations());
}
BENCHMARK(BM_CanvasImportedFarPanFrame)
    ->ArgNames({"nodes", "zoom"})
    ->ArgsProduct({{10000, 100000}, {30, 10}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

// The first far pans after the map is opened and zoomed out, while the far-zoom layer's tile
// memory is still growing; each pan as above, its frame and the queued work after it timed
// together. Memory freed by the round before is handed back to the system first, so that every
// round starts as a newly started program does. Time is the mean of the pans; "slowest" the
// longest pan of every round, "first" the mean of the first pan. Args: nodes, the scale in
// hundredths, and whether the view rests for a quarter of a second before the pans (as a
// person's does between zooming out and dragging) or they follow the zoom at once.
void BM_CanvasImportedFirstFarPans(benchmark::State& state) {
    constexpr int pans = 8;
    const double scale = double(state.range(1)) / 100.0;
    double slowest = 0;
    double first = 0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        auto open = std::make_unique<ImportedCanvas>(int(state.range(0)), scale);
        const QPointF root = *open->canvas.nodeCentre(QStringLiteral("n0"));
        open->canvas.setViewTransform(scale, QPointF(40 - root.x() * scale, 0));
        open->settle();
        if (state.range(2) == 1) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
            while (std::chrono::steady_clock::now() < until)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        state.ResumeTiming();
        double total = 0;
        for (int pan = 0; pan < pans; ++pan) {
            const auto start = std::chrono::steady_clock::now();
            open->canvas.setViewTransform(scale, open->canvas.translation() - QPointF(0, viewSize.height()));
            frame(open->canvas, open->target);
            QCoreApplication::processEvents();
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            total += ms;
            slowest = std::max(slowest, ms);
            if (pan == 0)
                first += ms;
        }
        state.SetIterationTime(total / pans / 1000.0);
        state.PauseTiming();
        open.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["slowest"] = slowest;
    state.counters["first"] = first / double(state.iterations());
}
BENCHMARK(BM_CanvasImportedFirstFarPans)
    ->ArgNames({"nodes", "zoom", "rested"})
    ->ArgsProduct({{10000, 100000}, {30, 10}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);

// The frame after what the boxes show changed (another node selected by turns), at a zoom,
// centred on the root: everything in view is drawn anew. Args: nodes, the scale in hundredths.
void BM_CanvasImportedChangedFrame(benchmark::State& state) {
    ImportedCanvas open(int(state.range(0)), double(state.range(1)) / 100.0);
    int turn = 0;
    for (auto _ : state) {
        open.canvas.setSelectedNodeId(QStringLiteral("n%1").arg(1 + turn % 8));
        frame(open.canvas, open.target);
        ++turn;
    }
    state.counters["boxes"] = open.canvas.lastPaintedNodeCount();
}
BENCHMARK(BM_CanvasImportedChangedFrame)
    ->ArgNames({"nodes", "zoom"})
    ->ArgsProduct({{10000, 100000}, {100, 30, 10}})
    ->Unit(benchmark::kMillisecond);

// The hit test of one mouse move over the view at zoom 1, on points spread over the view.
void BM_CanvasImportedHitTest(benchmark::State& state) {
    ImportedCanvas open(int(state.range(0)), 1.0);
    std::vector<QPointF> points;
    for (int i = 0; i < 97; ++i)
        points.emplace_back((i * 131) % viewSize.width(), (i * 71) % viewSize.height());
    std::size_t next = 0;
    int found = 0;
    for (auto _ : state) {
        found += open.canvas.nodeAt(points[next]).has_value() ? 1 : 0;
        next = (next + 1) % points.size();
    }
    benchmark::DoNotOptimize(found);
    state.counters["hits"] = double(found) / double(state.iterations());
}
BENCHMARK(BM_CanvasImportedHitTest)->ArgName("nodes")->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The first frame after a Control+wheel notch below the far-zoom threshold, the notches going
// out and in by turns between about 0.25 and 0.3, as in a burst of wheel input.
void BM_CanvasImportedZoomStepFirstFrame(benchmark::State& state) {
    ImportedCanvas open(int(state.range(0)), 0.3);
    const QPointF pointer(viewSize.width() / 2.0, viewSize.height() / 2.0);
    int notch = -120;
    for (auto _ : state) {
        QWheelEvent wheel(pointer, pointer, QPoint(), QPoint(0, notch), Qt::NoButton, Qt::ControlModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&open.canvas, &wheel);
        frame(open.canvas, open.target);
        notch = -notch;
    }
    state.counters["boxes"] = open.canvas.lastPaintedNodeCount();
}
BENCHMARK(BM_CanvasImportedZoomStepFirstFrame)
    ->ArgName("nodes")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// Not a figure: with IDEALOOM_CANVAS_GRABS naming a folder, saves what the imported 10k map
// shows at each zoom (steady, after a click, after a far pan) as PNGs, so that two builds can be
// compared pixel by pixel.
void BM_CanvasImportedGrabs(benchmark::State& state) {
    const QString folder = qEnvironmentVariable("IDEALOOM_CANVAS_GRABS");
    if (folder.isEmpty()) {
        // This Google Benchmark has no SkipWithMessage: an empty run that names why.
        for (auto _ : state) {
        }
        state.SetLabel("skipped: set IDEALOOM_CANVAS_GRABS to a folder to save grabs");
        return;
    }
    for (auto _ : state) {
        for (const int zoom : {100, 30, 10}) {
            ImportedCanvas open(10000, zoom / 100.0);
            const auto save = [&](const char* what) {
                frame(open.canvas, open.target);
                open.target.save(
                    QStringLiteral("%1/%2_%3.png").arg(folder, QString::fromLatin1(what)).arg(zoom));
            };
            save("steady");
            open.canvas.setSelectedNodeId(QStringLiteral("n3"));
            save("changed");
            open.canvas.setViewTransform(open.canvas.scale(),
                                         open.canvas.translation() - QPointF(0, viewSize.height()));
            save("panned");
            QCoreApplication::processEvents();
            save("panned_settled");
        }
    }
}
BENCHMARK(BM_CanvasImportedGrabs)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace idealoom
