#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "core/crypto/active_master_key.h"
#include "core/crypto/master_key.h"
#include "core/models/mind_map.h"
#include "core/storage/app_database.h"
#include "core/storage/database_holder.h"
#include "core/storage/map_store.h"
#include "core/storage/node_store.h"
#include "document/layout/node_metrics.h"
#include "document/layout/tree_layout.h"
#include "document/load_mind_map.h"
#include "features/map_view/canvas/mindmap_canvas.h"
#include "generated_sheet.h"
#include "platform/state/state_scope.h"

namespace idealoom {
namespace {

const QSize openViewSize(1280, 720);

enum class Stored {
    positioned,  // every node with the position that an import or the position migration stores
    bare,        // no stored position at all: every box is measured to place the sheet
};

// Eight children a node, texts of varied length, icons, tags, notes and details here and there.
ModelList<MindMapNode> openMapNodes(int count, Stored stored) {
    const LocalDateTime created = LocalDateTime::fromSecsSinceEpoch(1'700'000'000);
    std::vector<MindMapNode> nodes;
    nodes.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        MindMapNode::Fields f = bench_sheet::nodeFields(i, created);
        if (i % 11 == 0)
            f.detailHtml = QStringLiteral("<p>Detail of %1</p>").arg(i);
        nodes.emplace_back(std::move(f));
    }
    ModelList<MindMapNode> list(std::move(nodes));
    return stored == Stored::bare ? list : bench_sheet::withPlacedPositions(list);
}

// One stored map in an encrypted database in a temporary folder.
class OpenMapStore {
public:
    OpenMapStore(int count, Stored stored) {
        std::array<unsigned char, MasterKey::kLength> bytes{};
        bytes.fill(5);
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
            .nodes = openMapNodes(count, stored),
        })));
        scope.overrideWith(databaseProvider, std::make_unique<DatabaseHolder>([this] { return db; }));
    }

    ~OpenMapStore() {
        scope.reset();
        db.reset();
        ActiveMasterKey::clear();
    }

    // The node rows alone, as loadMindMap reads them: the share of the read in the load.
    std::size_t readNodeRows() {
        const auto run = [this]() -> QCoro::Task<std::size_t> {
            co_return (co_await db->nodes().ofMapWithoutEmbeddings("map-1")).size();
        };
        return QCoro::waitFor(run());
    }

    MindMap load() {
        const auto run = [this]() -> QCoro::Task<std::optional<MindMap>> {
            co_return co_await loadMindMap(*db, "map-1");
        };
        return *QCoro::waitFor(run());
    }

    QTemporaryDir folder;
    std::shared_ptr<AppDatabase> db;
    platform::StateScope scope;
};

// Opening a map as the user waits for it: the map read from the encrypted database, then the
// canvas made, laid out and its first frame drawn. Counters split the time: "load_ms" the read,
// "canvas_ms" the layout and the first frame, and "settle_ms" what runs right after that frame
// (centring on the root, the relayout that the frame's painted sizes cause) with the second
// frame; "rows_ms" is the node rows' read alone (part of load_ms, measured apart). Args: nodes,
// whether the nodes have stored positions.
void BM_OpenMap(benchmark::State& state) {
    const int count = int(state.range(0));
    const Stored stored = state.range(1) ? Stored::positioned : Stored::bare;
    OpenMapStore store(count, stored);
    QImage target(openViewSize, QImage::Format_ARGB32_Premultiplied);
    double load = 0;
    double canvasTime = 0;
    double settle = 0;
    double rows = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const MindMap map = store.load();
        load += double(clock.nsecsElapsed()) / 1e6;
        clock.restart();
        auto canvas = std::make_unique<MindMapCanvas>(map, 0, store.scope);
        canvas->resize(openViewSize);
        {
            QPainter painter(&target);
            canvas->render(&painter);
        }
        canvasTime += double(clock.nsecsElapsed()) / 1e6;
        state.PauseTiming();
        clock.restart();
        QCoreApplication::processEvents();
        {
            QPainter painter(&target);
            canvas->render(&painter);
        }
        settle += double(clock.nsecsElapsed()) / 1e6;
        canvas.reset();
        QCoreApplication::processEvents();
        clock.restart();
        benchmark::DoNotOptimize(store.readNodeRows());
        rows += double(clock.nsecsElapsed()) / 1e6;
        state.ResumeTiming();
    }
    const double runs = double(state.iterations());
    state.counters["load_ms"] = load / runs;
    state.counters["canvas_ms"] = canvasTime / runs;
    state.counters["settle_ms"] = settle / runs;
    state.counters["rows_ms"] = rows / runs;
}
BENCHMARK(BM_OpenMap)
    ->ArgNames({"nodes", "positioned"})
    ->ArgsProduct({{10000, 100000}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The load part of BM_OpenMap alone (loadMindMap from the encrypted database, the map let go
// outside the timing), and in "rows_ms" the node rows' read alone. Arg: nodes.
void BM_OpenMapLoadOnly(benchmark::State& state) {
    OpenMapStore store(int(state.range(0)), Stored::positioned);
    double rows = 0;
    for (auto _ : state) {
        std::optional<MindMap> map = store.load();
        state.PauseTiming();
        map.reset();
        QElapsedTimer clock;
        clock.start();
        benchmark::DoNotOptimize(store.readNodeRows());
        rows += double(clock.nsecsElapsed()) / 1e6;
        state.ResumeTiming();
    }
    state.counters["rows_ms"] = rows / double(state.iterations());
}
BENCHMARK(BM_OpenMapLoadOnly)->ArgName("nodes")->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

// A large sheet's first layout on its worker, over a map as the encrypted read leaves it (each
// node and its texts where the reading threads put them): the canvas made to the layout's
// arrival. The map is read once, outside the timing. Arg: nodes (from 20,000 the layout runs on
// its worker).
void BM_FirstLayoutOnWorker(benchmark::State& state) {
    OpenMapStore store(int(state.range(0)), Stored::positioned);
    const MindMap map = store.load();
    for (auto _ : state) {
        auto canvas = std::make_unique<MindMapCanvas>(map, 0, store.scope);
        canvas->resize(openViewSize);
        // Waits for events rather than spinning: the worker needs the cores.
        QTimer tick;
        tick.start(20);
        QElapsedTimer waited;
        waited.start();
        while (canvas->layoutCount() == 0 && waited.elapsed() < 60'000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (canvas->layoutCount() == 0) {
            state.SkipWithError("the first layout never arrived");
            return;
        }
        state.PauseTiming();
        canvas.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstLayoutOnWorker)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(10);

// The canvas part alone, over a map held in memory: made, laid out and its first frame drawn.
void BM_OpenCanvasFirstFrame(benchmark::State& state) {
    const MindMap map({
        .id = "map-1",
        .title = "Benchmark",
        .createdAt = LocalDateTime::fromSecsSinceEpoch(1'700'000'000),
        .modifiedAt = LocalDateTime::fromSecsSinceEpoch(1'700'000'000),
        .sheets = {Sheet({.id = "sheet-1", .mapId = "map-1", .title = "Sheet", .rootNodeId = "n0"})},
        .nodes = openMapNodes(int(state.range(0)), Stored::positioned),
    });
    platform::StateScope scope;
    QImage target(openViewSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        auto canvas = std::make_unique<MindMapCanvas>(map, 0, scope);
        canvas->resize(openViewSize);
        {
            QPainter painter(&target);
            canvas->render(&painter);
        }
        state.PauseTiming();
        canvas.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenCanvasFirstFrame)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace idealoom
