#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <array>
#include <memory>

#include "core/crypto/active_master_key.h"
#include "core/crypto/master_key.h"
#include "core/models/mind_map.h"
#include "core/storage/app_database.h"
#include "core/storage/map_store.h"
#include "core/storage/node_store.h"
#include "document/commands/command_stack.h"
#include "document/commands/database_completion.h"
#include "document/commands/node_content_commands.h"
#include "document/commands/tree_commands.h"
#include "document/layout/node_metrics.h"

namespace idealoom {
namespace {

// A map of `count` nodes, four children per node, in a real encrypted database.
struct BenchMap {
    explicit BenchMap(int count) {
        std::array<unsigned char, MasterKey::kLength> bytes{};
        bytes.fill(7);
        ActiveMasterKey::set(MasterKey::fromBytes(bytes));
        AppDatabase::Options options;
        options.dataDirectory = [path = folder.path()] { return path; };
        db = std::make_shared<AppDatabase>(std::move(options));
        const LocalDateTime created = LocalDateTime::fromSecsSinceEpoch(1'600'000'000);
        std::vector<MindMapNode> list;
        for (int i = 0; i < count; ++i) {
            list.push_back(MindMapNode({
                .id = QStringLiteral("node-%1").arg(i),
                .mapId = "map-1",
                .sheetId = "sheet-1",
                .parentId = i == 0 ? std::nullopt : std::optional<QString>(QStringLiteral("node-%1").arg((i - 1) / 4)),
                .text = QStringLiteral("Idea %1").arg(i),
                .positionX = i * 10.0,
                .positionY = i * 3.0,
                .createdAt = created,
                .modifiedAt = created,
            }));
        }
        nodes = ModelList<MindMapNode>(std::move(list));
        finishNow(db->maps().save(MindMap({
            .id = "map-1",
            .title = "Bench",
            .createdAt = created,
            .modifiedAt = created,
            .sheets = {Sheet({.id = "sheet-1", .mapId = "map-1", .title = "Sheet", .rootNodeId = "node-0"})},
            .nodes = nodes,
        })));
    }
    ~BenchMap() {
        db.reset();
        ActiveMasterKey::clear();
    }

    QTemporaryDir folder;
    std::shared_ptr<AppDatabase> db;
    ModelList<MindMapNode> nodes;
};

// A rename whose box grows, re-placing its sibling group, then its undo.
void BM_RenameWithReflow(benchmark::State& state) {
    BenchMap map(int(state.range(0)));
    CommandStack stack;
    const SheetLayout layout(map.nodes, "node-0", NodeMetrics(QApplication::font()));
    for (auto _ : state) {
        stack.push(std::make_shared<RenameNodeCommand>(map.db, map.nodes[1], "A much longer name for this idea", layout));
        stack.undo();
    }
}
BENCHMARK(BM_RenameWithReflow)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// Deleting the first branch (a quarter of the map) with every row kept, then putting it back.
void BM_DeleteSubtreeAndUndo(benchmark::State& state) {
    BenchMap map(int(state.range(0)));
    CommandStack stack;
    for (auto _ : state) {
        stack.push(std::make_shared<DeleteNodeCommand>(map.db, map.nodes[1]));
        stack.undo();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) / 4);
}
BENCHMARK(BM_DeleteSubtreeAndUndo)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// Auto-align of the whole sheet and its undo.
void BM_RealignLayout(benchmark::State& state) {
    BenchMap map(int(state.range(0)));
    CommandStack stack;
    for (auto _ : state) {
        stack.push(std::make_shared<RealignLayoutCommand>(map.db, NodeMetrics(QApplication::font()), map.nodes, "node-0"));
        stack.undo();
    }
}
BENCHMARK(BM_RealignLayout)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// Unfolding the folded first branch (a quarter of the map) to show a node in it, as a search
// result below a fold is revealed: the iteration time is what the command's making and execute
// hold the calling thread, the re-placement of the root's children around the unfolded branch
// included where it runs there. Its positions are then stored and the step undone, untimed.
void BM_ExpandToShowNode(benchmark::State& state) {
    BenchMap map(int(state.range(0)));
    std::vector<MindMapNode> list(map.nodes.begin(), map.nodes.end());
    MindMapNode::Fields folded = list[1].fields();
    folded.collapsed = true;
    list[1] = MindMapNode(std::move(folded));
    const ModelList<MindMapNode> sheet(std::move(list));
    CommandStack stack;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        stack.push(std::make_shared<ExpandNodesCommand>(map.db, NodeMetrics(QApplication::font()), sheet,
                                                        "node-0", ModelList<MindMapNode>({sheet[1]})));
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        map.db->nodes().writeQueuedPositions();
        stack.undo();
        map.db->nodes().writeQueuedPositions();
    }
}
BENCHMARK(BM_ExpandToShowNode)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace idealoom
