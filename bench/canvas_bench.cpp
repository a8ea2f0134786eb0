#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <array>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

#include "core/crypto/active_master_key.h"
#include "core/crypto/master_key.h"
#include "core/models/mind_map.h"
#include "core/storage/app_database.h"
#include "core/storage/database_holder.h"
#include "features/map_view/canvas/mindmap_canvas.h"
#include "document/load_mind_map.h"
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
        QCoro::waitFor(db->saveMindMap(MindMap({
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

}  // namespace
}  // namespace idealoom
