#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "core/crypto/active_master_key.h"
#include "core/crypto/master_key.h"
#include "core/models/mind_map.h"
#include "core/storage/app_database.h"
#include "document/load_mind_map.h"
#include "document/map_reloader.h"
#include "features/map_view/canvas/mindmap_canvas.h"
#include "generated_sheet.h"
#include "platform/state/state_scope.h"

namespace idealoom {
namespace {

// A generated map of `count` nodes in an encrypted database in a temporary folder.
class ReloadStore {
public:
    explicit ReloadStore(int count, bool positioned = false) {
        std::array<unsigned char, MasterKey::kLength> bytes{};
        bytes.fill(7);
        ActiveMasterKey::set(MasterKey::fromBytes(bytes));
        db = std::make_shared<AppDatabase>(
            AppDatabase::Options{.dataDirectory = [path = folder.path()] { return path; }});
        const LocalDateTime created = LocalDateTime::fromSecsSinceEpoch(1'700'000'000);
        std::vector<MindMapNode> nodes;
        nodes.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i) nodes.emplace_back(bench_sheet::nodeFields(i, created));
        QCoro::waitFor(db->saveMindMap(MindMap({
            .id = "map-1",
            .title = "Benchmark",
            .createdAt = created,
            .modifiedAt = created,
            .sheets = {Sheet({.id = "sheet-1", .mapId = "map-1", .title = "Sheet", .rootNodeId = "n0"})},
            .nodes = positioned ? bench_sheet::withPlacedPositions(ModelList<MindMapNode>(std::move(nodes)))
                                : ModelList<MindMapNode>(std::move(nodes)),
        })));
    }
    ~ReloadStore() {
        db.reset();
        ActiveMasterKey::clear();
    }

    void rename(int round) {
        QCoro::waitFor(db->customStatement(
            QStringLiteral("UPDATE nodes SET node_text = ? WHERE id = ?"),
            {QStringLiteral("Renamed %1").arg(round), bench_sheet::nodeId(round % 97 + 1)}));
    }

    QTemporaryDir folder;
    std::shared_ptr<AppDatabase> db;
};

// What the map's holder does after an edit: the map read again, with one node renamed. Args:
// nodes, and whether the whole map is read (as every reload did before) or only what changed.
void BM_ReloadAfterRename(benchmark::State& state) {
    ReloadStore store(int(state.range(0)));
    const bool whole = state.range(1) != 0;
    MindMapReloader reloader;
    const auto reload = [&]() -> QCoro::Task<std::size_t> {
        if (whole)
            co_return (co_await loadMindMap(*store.db, "map-1")).nodes().size();
        co_return (co_await reloader.load(store.db, "map-1")).nodes().size();
    };
    QCoro::waitFor(reload());
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        store.rename(round++);
        state.ResumeTiming();
        benchmark::DoNotOptimize(QCoro::waitFor(reload()));
    }
    if (!whole && reloader.lastLoad() != MindMapReloader::LastLoad::changedRows)
        state.SkipWithError("the reload read the whole map");
}
BENCHMARK(BM_ReloadAfterRename)
    ->ArgNames({"nodes", "whole"})
    ->ArgsProduct({{10000, 100000}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// An edit as the user waits for it on an open map with stored positions (as every imported map
// has): the node renamed in the database, the map read again, handed to the canvas, laid out
// and drawn. Args as above.
void BM_EditToFrame(benchmark::State& state) {
    ReloadStore store(int(state.range(0)), true);
    const bool whole = state.range(1) != 0;
    MindMapReloader reloader;
    // waitFor needs a value that can be made empty.
    const auto reloadTask = [&]() -> QCoro::Task<std::optional<MindMap>> {
        if (whole)
            co_return co_await loadMindMap(*store.db, "map-1");
        co_return co_await reloader.load(store.db, "map-1");
    };
    const auto reload = [&] { return *QCoro::waitFor(reloadTask()); };
    platform::StateScope scope;
    const QSize viewSize(1280, 720);
    QImage target(viewSize, QImage::Format_ARGB32_Premultiplied);
    MindMapCanvas canvas(reload(), 0, scope);
    canvas.resize(viewSize);
    const auto frame = [&] {
        QPainter painter(&target);
        canvas.render(&painter);
    };
    frame();
    QCoreApplication::processEvents();
    frame();
    int round = 0;
    double reading = 0;
    double handing = 0;
    double drawing = 0;
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        store.rename(round++);
        MindMap map = reload();
        reading += double(clock.nsecsElapsed()) / 1e6;
        clock.restart();
        canvas.setMap(std::move(map), 0);
        handing += double(clock.nsecsElapsed()) / 1e6;
        clock.restart();
        frame();
        drawing += double(clock.nsecsElapsed()) / 1e6;
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    // The edit's write with the read, the canvas taking the map, and the frame.
    const double runs = double(state.iterations());
    state.counters["read_ms"] = reading / runs;
    state.counters["set_ms"] = handing / runs;
    state.counters["frame_ms"] = drawing / runs;
}
BENCHMARK(BM_EditToFrame)
    ->ArgNames({"nodes", "whole"})
    ->ArgsProduct({{10000, 100000}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
}  // namespace idealoom
