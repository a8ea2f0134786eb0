#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>
#include <QApplication>
#include <QHash>
#include <QPointF>
#include <QSizeF>
#include <QTemporaryDir>
#include <array>
#include <vector>

#include "core/crypto/active_master_key.h"
#include "core/crypto/master_key.h"
#include "core/models/mind_map.h"
#include "core/models/mind_map_node.h"
#include "core/storage/app_database.h"
#include "core/storage/map_store.h"
#include "document/layout/node_metrics.h"
#include "document/layout/sheet_tree.h"
#include "document/layout/tree_layout.h"
#include "document/layout/tree_layout_session.h"
#include "document/load_mind_map.h"
#include "generated_sheet.h"

namespace idealoom {
namespace {

enum class Shape { bushy, deep };

// Bushy: every node has four children. Deep: chains of 100 nodes hanging from the root, so the
// tree is as deep as it is wide divided by 100.
QString parentOf(int i, Shape shape) {
    if (shape == Shape::bushy)
        return QStringLiteral("n%1").arg((i - 1) / 4);
    return QStringLiteral("n%1").arg(i % 100 == 1 ? 0 : i - 1);
}

// Node i carries the content of i modulo contentPeriod (every node distinct by default).
ModelList<MindMapNode> makeSheet(int count, Shape shape, int contentPeriod = 0) {
    const LocalDateTime created = LocalDateTime::fromSecsSinceEpoch(1'700'000'000);
    std::vector<MindMapNode> nodes;
    nodes.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int c = contentPeriod > 0 ? i % contentPeriod : i;
        MindMapNode::Fields f{
            .id = QStringLiteral("n%1").arg(i),
            .mapId = "map-1",
            .sheetId = "sheet-1",
            .parentId = i == 0 ? std::nullopt : std::optional<QString>(parentOf(i, shape)),
            .text = QStringLiteral("Idea %1 with a few words").arg(c),
            .positionSide = i % 2 ? PositionSide::bottomOrRight : PositionSide::topOrLeft,
            .createdAt = created,
            .modifiedAt = created,
        };
        if (c % 7 == 0)
            f.tags = {"alpha", "beta"};
        if (c % 11 == 0)
            f.detailHtml = QStringLiteral("<p>Detail of %1</p>").arg(c);
        nodes.emplace_back(std::move(f));
    }
    return ModelList<MindMapNode>(std::move(nodes));
}

QHash<QString, QSizeF> paintedSizes(const ModelList<MindMapNode>& nodes) {
    const NodeMetrics metrics(QApplication::font());
    QHash<QString, QSizeF> sizes;
    sizes.reserve(static_cast<qsizetype>(nodes.size()));
    for (const MindMapNode& node : nodes)
        sizes.insert(node.id(), metrics.measure(node, node.id() == QLatin1String("n0")));
    return sizes;
}

// The layout proper: placing a sheet indexed once into contiguous arrays, over boxes measured
// once (as every re-layout of one loaded list shares them: a canvas keeps them between layouts,
// a command's placements reuse them). The figure whose 100k/10k ratio should stay <= 12.
void computeLayout(benchmark::State& state, Shape shape) {
    const auto nodes = makeSheet(static_cast<int>(state.range(0)), shape);
    const NodeMetrics metrics(QApplication::font(), {}, paintedSizes(nodes));
    const layout::SheetTree tree(nodes, "n0");
    const std::vector<QSizeF> boxes = metrics.measureSheet(tree);
    for (auto _ : state) {
        auto result = TreeLayout::compute(tree, boxes, {});
        benchmark::DoNotOptimize(result);
    }
    state.SetComplexityN(state.range(0));
}

void BM_TreeLayoutBushy(benchmark::State& state) {
    computeLayout(state, Shape::bushy);
}
void BM_TreeLayoutDeep(benchmark::State& state) {
    computeLayout(state, Shape::deep);
}
BENCHMARK(BM_TreeLayoutBushy)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_TreeLayoutDeep)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

// The same with every box looked up afresh by id among the painted sizes, as a layout from
// scratch over new metrics does (the earlier definition of the two figures above).
void BM_TreeLayoutWithPaintedLookups(benchmark::State& state) {
    const auto nodes = makeSheet(static_cast<int>(state.range(0)), Shape(state.range(1)));
    const NodeMetrics metrics(QApplication::font(), {}, paintedSizes(nodes));
    const layout::SheetTree tree(nodes, "n0");
    for (auto _ : state) {
        auto result = TreeLayout::compute(tree, metrics);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_TreeLayoutWithPaintedLookups)
    ->ArgNames({"nodes", "deep"})
    ->ArgsProduct({{10000, 100000}, {int(Shape::bushy), int(Shape::deep)}})
    ->Unit(benchmark::kMillisecond);

// The painted-size lookups of the benchmark above alone.
void BM_PaintedLookupsAlone(benchmark::State& state) {
    const auto nodes = makeSheet(static_cast<int>(state.range(0)), Shape::bushy);
    const NodeMetrics metrics(QApplication::font(), {}, paintedSizes(nodes));
    const layout::SheetTree tree(nodes, "n0");
    for (auto _ : state) benchmark::DoNotOptimize(metrics.measureSheet(tree));
}
BENCHMARK(BM_PaintedLookupsAlone)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// What a canvas pays when the first paint of a part of the sheet reports a box size that differs
// from the measured one: the kept layout re-places what that box moves. Args: nodes, whether
// every node has a stored position (as in a map that was imported or placed once).
void BM_RelayoutAfterOnePaintedSize(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    auto nodes = makeSheet(count, Shape::bushy);
    if (state.range(1))
        nodes = bench_sheet::withPlacedPositions(nodes);
    // As on a canvas, painted sizes are known only for boxes that were painted with a size of
    // their own: a few, not the whole sheet.
    NodeMetrics metrics(QApplication::font());
    TreeLayoutSession session;
    session.compute(nodes, "n0", metrics);
    QHash<QString, QSizeF> painted;
    int round = 0;
    for (auto _ : state) {
        // A leaf deep in the sheet, another one each round, a pixel or two taller than measured.
        const int leaf = count - 1 - (round % 1000);
        const QSizeF measured = metrics.measure(nodes[static_cast<std::size_t>(leaf)], false);
        painted.insert(nodes[static_cast<std::size_t>(leaf)].id(),
                       measured + QSizeF(0, 1 + (round / 1000) % 2));
        ++round;
        metrics = metrics.withMeasuredSizes(painted);
        auto result = session.compute(nodes, "n0", metrics);
        benchmark::DoNotOptimize(result);
    }
    state.counters["replaced"] = session.lastPlacedCount();
}
BENCHMARK(BM_RelayoutAfterOnePaintedSize)
    ->ArgNames({"nodes", "positioned"})
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// From the bare node list: indexing the list (reading every separately allocated node and its id
// strings once) and the layout.
void BM_TreeLayoutFromListBushy(benchmark::State& state) {
    const auto nodes = makeSheet(static_cast<int>(state.range(0)), Shape::bushy);
    const NodeMetrics metrics(QApplication::font(), {}, paintedSizes(nodes));
    for (auto _ : state) {
        auto result = TreeLayout::compute(nodes, "n0", metrics);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_TreeLayoutFromListBushy)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Indexing alone.
void BM_SheetTreeBushy(benchmark::State& state) {
    const auto nodes = makeSheet(static_cast<int>(state.range(0)), Shape::bushy);
    for (auto _ : state) {
        layout::SheetTree tree(nodes, "n0");
        benchmark::DoNotOptimize(tree);
    }
}
BENCHMARK(BM_SheetTreeBushy)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Reference for the layout's 100k/10k ratio: only reading every node's id and parent id and
// hashing them, no layout at all. It scales the same way once the nodes outgrow the caches.
void BM_ReadNodeIdsOnly(benchmark::State& state) {
    const auto nodes = makeSheet(static_cast<int>(state.range(0)), Shape::bushy);
    for (auto _ : state) {
        std::size_t hash = 0;
        for (const MindMapNode& node : nodes)
            hash += qHash(node.id(), 0) + (node.parentId() ? qHash(*node.parentId(), 0) : 0);
        benchmark::DoNotOptimize(hash);
    }
}
BENCHMARK(BM_ReadNodeIdsOnly)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Every box of a sheet measured with nothing cached, as opening a map without stored positions
// does (several threads on a large sheet, hence the wall time).
void BM_MeasureSheetCold(benchmark::State& state) {
    const auto nodes = makeSheet(static_cast<int>(state.range(0)), Shape::bushy);
    const layout::SheetTree tree(nodes, "n0");
    for (auto _ : state) {
        const NodeMetrics metrics(QApplication::font());
        benchmark::DoNotOptimize(metrics.measureSheet(tree));
    }
}
BENCHMARK(BM_MeasureSheetCold)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeasureDistinctCold(benchmark::State& state) {
    const auto nodes = makeSheet(10000, Shape::bushy);
    for (auto _ : state) {
        const NodeMetrics metrics(QApplication::font());
        for (const MindMapNode& node : nodes)
            benchmark::DoNotOptimize(metrics.measure(node, false));
    }
}
BENCHMARK(BM_MeasureDistinctCold)->Unit(benchmark::kMillisecond);

// 10,000 nodes of 2,000 contents: every measure after the first round is a cache hit.
void BM_MeasureCached(benchmark::State& state) {
    const auto nodes = makeSheet(10000, Shape::bushy, 2000);
    const NodeMetrics metrics(QApplication::font());
    for (const MindMapNode& node : nodes)
        metrics.measure(node, false);
    for (auto _ : state) {
        for (const MindMapNode& node : nodes)
            benchmark::DoNotOptimize(metrics.measure(node, false));
    }
}
BENCHMARK(BM_MeasureCached)->Unit(benchmark::kMillisecond);

// What the canvas pays per change of a 10,000-node sheet before painted sizes arrive: 10,000
// distinct contents overflow the 4,000-entry cache, so every relayout measures afresh.
void BM_RelayoutDistinct10kEndToEnd(benchmark::State& state) {
    const auto nodes = makeSheet(10000, Shape::bushy);
    const NodeMetrics metrics(QApplication::font());
    for (auto _ : state) {
        auto result = TreeLayout::compute(nodes, "n0", metrics);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_RelayoutDistinct10kEndToEnd)->Unit(benchmark::kMillisecond);

// A stored 10,000-node map read back whole from an encrypted database in a temporary folder.
void BM_LoadMindMap10k(benchmark::State& state) {
    QTemporaryDir folder;
    std::array<unsigned char, MasterKey::kLength> bytes{};
    bytes.fill(7);
    ActiveMasterKey::set(MasterKey::fromBytes(bytes));
    {
        AppDatabase db(AppDatabase::Options{.dataDirectory = [path = folder.path()] { return path; }});
        const LocalDateTime created = LocalDateTime::fromSecsSinceEpoch(1'700'000'000);
        const MindMap map({
            .id = "map-1",
            .title = "Benchmark",
            .createdAt = created,
            .modifiedAt = created,
            .sheets = {Sheet({.id = "sheet-1", .mapId = "map-1", .title = "Sheet", .rootNodeId = "n0"})},
            .nodes = makeSheet(10000, Shape::bushy),
        });
        QCoro::waitFor(db.maps().save(map));
        // waitFor needs a default-constructible value.
        const auto load = [&db]() -> QCoro::Task<std::optional<MindMap>> { co_return co_await loadMindMap(db, "map-1"); };
        for (auto _ : state) {
            std::optional<MindMap> loaded = QCoro::waitFor(load());
            benchmark::DoNotOptimize(loaded);
        }
    }
    ActiveMasterKey::clear();
}
BENCHMARK(BM_LoadMindMap10k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace idealoom
