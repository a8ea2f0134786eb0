#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "core/crypto/active_master_key.h"
#include "core/crypto/master_key.h"
#include "core/models/mind_map.h"
#include "core/storage/app_database.h"
#include "core/storage/database_holder.h"
#include "core/storage/node_store.h"
#include "document/commands/node_content_commands.h"
#include "document/commands/push_edit.h"
#include "document/load_mind_map.h"
#include "document/map_reloader.h"
#include "document/map_state.h"
#include "features/map_view/actions/node_actions.h"
#include "features/map_view/canvas/mindmap_canvas.h"
#include "generated_sheet.h"
#include "platform/state/state_scope.h"
#include "reload_store.h"

namespace idealoom {
namespace {

using bench_sheet::ReloadStore;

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

// A rename as the canvas pushes it, on an open map with stored positions: the command (its row,
// and the re-placement of the node's sibling group that its wider box causes), the map read
// again by its holder, handed to the canvas, laid out and drawn; the queued positions are then
// stored outside the time measured. Args: nodes, and which node: 0 a leaf, 1 a child of the root,
// 2 the root. Counters split the time as above.
void BM_RenameToFrame(benchmark::State& state) {
    const int count = int(state.range(0));
    ReloadStore store(count, true);
    platform::StateScope scope;
    scope.overrideWith(databaseProvider, std::make_unique<DatabaseHolder>([db = store.db] { return db; }));
    auto& holder = mapDataProvider.in(scope).get(QStringLiteral("map-1"));
    const auto current = [&] {
        const auto read = [&]() -> QCoro::Task<std::optional<MindMap>> {
            co_return co_await holder.future();
        };
        return *QCoro::waitFor(read());
    };
    const QSize viewSize(1280, 720);
    QImage target(viewSize, QImage::Format_ARGB32_Premultiplied);
    MindMapCanvas canvas(current(), 0, scope);
    canvas.resize(viewSize);
    const auto frame = [&] {
        QPainter painter(&target);
        canvas.render(&painter);
    };
    const int which = int(state.range(1));
    const QString leaf = bench_sheet::nodeId(which == 0 ? count - 1 : which == 1 ? 1 : 0);
    canvas.centerOnNode(leaf);
    frame();
    QCoreApplication::processEvents();
    frame();
    canvas.setSelectedNodeId(leaf);
    double pushing = 0;
    double reading = 0;
    double handing = 0;
    double drawing = 0;
    QElapsedTimer clock;
    int round = 0;
    for (auto _ : state) {
        const ModelList<MindMapNode> nodes = canvas.sheetNodes();
        const auto node =
            std::find_if(nodes.begin(), nodes.end(), [&](const MindMapNode& n) { return n.id() == leaf; });
        // Each text longer than the last, so that the box grows and the group is re-placed.
        const QString text = QStringLiteral("Renamed ") + QString(++round % 20 + 1, u'w');
        clock.start();
        pushEdit(scope, QStringLiteral("map-1"),
                 std::make_shared<RenameNodeCommand>(store.db, *node, text, canvas.sheetLayout()), nullptr);
        mapDataProvider.in(scope).invalidate(QStringLiteral("map-1"));
        pushing += double(clock.nsecsElapsed()) / 1e6;
        clock.restart();
        MindMap map = current();
        reading += double(clock.nsecsElapsed()) / 1e6;
        clock.restart();
        canvas.setMap(std::move(map), 0);
        handing += double(clock.nsecsElapsed()) / 1e6;
        clock.restart();
        frame();
        drawing += double(clock.nsecsElapsed()) / 1e6;
        state.PauseTiming();
        // The moved places are stored while the loop runs, outside the time measured.
        QElapsedTimer storing;
        storing.start();
        while (store.db->nodes().hasQueuedPositions() && storing.elapsed() < 120'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents();
        if (store.db->nodes().hasQueuedPositions()) {
            state.SkipWithError("the positions were not stored within 120 s");
            return;
        }
        state.ResumeTiming();
    }
    const double runs = double(state.iterations());
    state.counters["push_ms"] = pushing / runs;
    state.counters["read_ms"] = reading / runs;
    state.counters["set_ms"] = handing / runs;
    state.counters["frame_ms"] = drawing / runs;
}
BENCHMARK(BM_RenameToFrame)
    ->ArgNames({"nodes", "which"})
    ->ArgsProduct({{10000, 100000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// Space on the selected root of an open map with stored positions, without the event loop: the
// fold pushed as the key pushes it (the command and what it writes), the map read again by its
// holder, handed to the canvas, laid out and drawn. Args: nodes, and whether the timed step
// unfolds (after an untimed fold) or folds. Counters split the time; after an unfold every node
// must be back where it was before the fold.
void BM_FoldRootToFrame(benchmark::State& state) {
    ReloadStore store(int(state.range(0)), true);
    const bool unfold = state.range(1) != 0;
    platform::StateScope scope;
    scope.overrideWith(databaseProvider, std::make_unique<DatabaseHolder>([db = store.db] { return db; }));
    auto& holder = mapDataProvider.in(scope).get(QStringLiteral("map-1"));
    const auto current = [&] {
        const auto read = [&]() -> QCoro::Task<std::optional<MindMap>> {
            co_return co_await holder.future();
        };
        return *QCoro::waitFor(read());
    };
    const QSize viewSize(1280, 720);
    QImage target(viewSize, QImage::Format_ARGB32_Premultiplied);
    MindMapCanvas canvas(current(), 0, scope);
    canvas.resize(viewSize);
    const auto frame = [&] {
        QPainter painter(&target);
        canvas.render(&painter);
    };
    frame();
    QCoreApplication::processEvents();
    frame();
    canvas.setSelectedNodeId(canvas.rootNodeId());
    std::vector<std::optional<QPointF>> before;
    for (const MindMapNode& node : canvas.sheetNodes()) before.push_back(canvas.nodeCentre(node.id()));
    double pushing = 0;
    double reading = 0;
    double handing = 0;
    double drawing = 0;
    QElapsedTimer clock;
    const auto toggle = [&](bool timed) {
        clock.start();
        toggleCollapse(&canvas, canvas.sheetNodes()[0]);
        const double pushed = double(clock.nsecsElapsed()) / 1e6;
        clock.restart();
        MindMap map = current();
        const double read = double(clock.nsecsElapsed()) / 1e6;
        clock.restart();
        canvas.setMap(std::move(map), 0);
        const double set = double(clock.nsecsElapsed()) / 1e6;
        clock.restart();
        frame();
        const double drawn = double(clock.nsecsElapsed()) / 1e6;
        if (timed) {
            pushing += pushed;
            reading += read;
            handing += set;
            drawing += drawn;
        }
    };
    for (auto _ : state) {
        if (unfold) {
            state.PauseTiming();
            toggle(false);
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
        toggle(true);
        state.PauseTiming();
        QCoreApplication::processEvents();
        if (!unfold)
            toggle(false);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    const ModelList<MindMapNode> after = canvas.sheetNodes();
    for (std::size_t i = 0; i < after.size() && i < before.size(); ++i) {
        if (canvas.nodeCentre(after[i].id()) != before[i]) {
            state.SkipWithError("a node moved after folding and unfolding the root");
            break;
        }
    }
    const double runs = double(state.iterations());
    state.counters["push_ms"] = pushing / runs;
    state.counters["read_ms"] = reading / runs;
    state.counters["set_ms"] = handing / runs;
    state.counters["frame_ms"] = drawing / runs;
}
BENCHMARK(BM_FoldRootToFrame)
    ->ArgNames({"nodes", "unfold"})
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace idealoom
