#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>
#include <QTemporaryDir>
#include <array>

#include "core/crypto/active_master_key.h"
#include "core/crypto/master_key.h"
#include "core/models/mind_map.h"
#include "core/storage/app_database.h"

namespace idealoom {
namespace {

constexpr int nodeCount = 10000;

MindMap bigMap() {
    const LocalDateTime created = LocalDateTime::fromSecsSinceEpoch(1'700'000'000);
    std::vector<MindMapNode> nodes;
    nodes.reserve(nodeCount);
    for (int i = 0; i < nodeCount; ++i) {
        MindMapNode::Fields f{
            .id = QStringLiteral("node-%1").arg(i),
            .mapId = "map-1",
            .sheetId = "sheet-1",
            .parentId =
                i == 0 ? std::nullopt : std::optional<QString>(QStringLiteral("node-%1").arg((i - 1) / 4)),
            .text = QStringLiteral("Idea number %1 with some words").arg(i),
            .positionX = i * 12.5,
            .positionY = -i * 3.25,
            .createdAt = created,
            .modifiedAt = created,
        };
        if (i % 3 == 0) {
            f.noteHtml = QStringLiteral("<p>Note of <b>%1</b></p>").arg(i);
            f.icons = {"star", "flag"};
            f.tags = {"tag"};
        }
        nodes.emplace_back(std::move(f));
    }
    return MindMap({
        .id = "map-1",
        .title = "Benchmark",
        .createdAt = created,
        .modifiedAt = created,
        .sheets = {Sheet({.id = "sheet-1", .mapId = "map-1", .title = "Main", .rootNodeId = "node-0"})},
        .nodes = ModelList<MindMapNode>(std::move(nodes)),
    });
}

// A fresh encrypted file per run, keyed as the program keys it.
struct BenchDatabase {
    BenchDatabase() {
        std::array<unsigned char, MasterKey::kLength> bytes{};
        bytes.fill(0x5a);
        ActiveMasterKey::set(MasterKey::fromBytes(bytes));
        db = std::make_unique<AppDatabase>(
            AppDatabase::Options{.dataDirectory = [path = folder.path()] { return path; }});
        QCoro::waitFor(db->clearAllEmbeddings());
    }
    ~BenchDatabase() {
        db.reset();
        ActiveMasterKey::clear();
    }
    QTemporaryDir folder;
    std::unique_ptr<AppDatabase> db;
};

void BM_SaveTenThousandNodeMap(benchmark::State& state) {
    const MindMap map = bigMap();
    for (auto _ : state) {
        state.PauseTiming();
        BenchDatabase bench;
        state.ResumeTiming();
        QCoro::waitFor(bench.db->saveMindMap(map));
        state.PauseTiming();
        bench.db.reset();
        state.ResumeTiming();
    }
    state.counters["node_rows_per_s"] =
        benchmark::Counter(static_cast<double>(nodeCount) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SaveTenThousandNodeMap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadTenThousandNodeMap(benchmark::State& state) {
    BenchDatabase bench;
    QCoro::waitFor(bench.db->saveMindMap(bigMap()));
    for (auto _ : state) {
        const std::vector<DbNode> rows = QCoro::waitFor(bench.db->nodesForMap(QStringLiteral("map-1")));
        if (rows.size() != nodeCount)
            state.SkipWithError("wrong number of rows read");
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["node_rows_per_s"] =
        benchmark::Counter(static_cast<double>(nodeCount) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadTenThousandNodeMap)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace idealoom
