/*
 * Times saving, reading and loading one synthetic 10,000-node map through the storage layer. The
 * map is built in memory, a database is opened in a temporary folder under a fixed master key, and
 * the storage coroutines are run to completion with QCoro::waitFor so that a time covers finished
 * work. Some benchmarks use an encrypted file alone; the others pass a setup step and a work step
 * to a shared template that runs them on an encrypted and on a plain file. The active master key
 * is shared state that the database fixture sets and clears, so two fixtures must not be alive at
 * once.
 */
#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <array>

#include "core/crypto/active_master_key.h"
#include "core/crypto/master_key.h"
#include "core/models/mind_map.h"
#include "core/storage/app_database.h"
#include "core/storage/embedding_store.h"
#include "core/storage/map_store.h"
#include "core/storage/node_store.h"
#include "document/load_mind_map.h"

namespace idealoom {
namespace {

constexpr int nodeCount = 10000;

MindMap bigMap() {
    const LocalDateTime created = LocalDateTime::fromSecsSinceEpoch(1'700'000'000);
    std::vector<MindMapNode> nodes;
    nodes.reserve(nodeCount);
    // Parents follow from the index, four children to a node: nodes 1 to 4 hang under node 0, node
    // 5 under node 1, and node 9999 under node 2499. A parent therefore comes before its children
    // in the list.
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
        // Indexes 0, 3, 6 up to 9999 get a note, icons and tags, which makes 3,334 richer rows
        // among the 10,000.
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

// A fresh encrypted file per run, keyed as the program keys it; or, for the side-by-side figures,
// a plain file opened the same way without the key (and so without SQLCipher's page cipher).
struct BenchDatabase {
    explicit BenchDatabase(bool encrypted = true) {
        std::array<unsigned char, MasterKey::kLength> bytes{};
        bytes.fill(0x5a);
        ActiveMasterKey::set(MasterKey::fromBytes(bytes));
        AppDatabase::Options options{.dataDirectory = [path = folder.path()] { return path; }};
        // Replacing both hooks with empty functions leaves the file unkeyed and skips the
        // encryption check. The master key is still set in this case, so the two variants differ
        // only in these options.
        if (!encrypted) {
            options.applyKey = [](SqlConnection&) {};
            options.verifyEncryption = [](SqlConnection&) {};
        }
        db = std::make_unique<AppDatabase>(std::move(options));
        // This first use of the database is finished inside the constructor, so its cost falls
        // before the callers start their measurements.
        QCoro::waitFor(db->embeddings().clearAll());
    }
    ~BenchDatabase() {
        // Members are destroyed only after this body, so without the explicit reset the key would
        // be cleared while the database was still open.
        db.reset();
        ActiveMasterKey::clear();
    }
    // Declared before db so that it is destroyed after it: the directory is removed once the
    // database is gone.
    QTemporaryDir folder;
    std::unique_ptr<AppDatabase> db;
};

void BM_SaveTenThousandNodeMap(benchmark::State& state) {
    const MindMap map = bigMap();
    for (auto _ : state) {
        // A new database is made for each iteration, so a save meets an empty file instead of
        // replacing the rows of the previous one. Making it is not timed.
        state.PauseTiming();
        BenchDatabase bench;
        state.ResumeTiming();
        QCoro::waitFor(bench.db->maps().save(map));
        state.PauseTiming();
        // The fixture's destructor runs after timing has resumed, so the database is closed here,
        // while the clock is paused.
        bench.db.reset();
        state.ResumeTiming();
    }
    // kIsRate divides the total by the elapsed seconds: 4 iterations taking 2 s in all give 40,000
    // / 2 = 20,000 rows per second.
    state.counters["node_rows_per_s"] =
        benchmark::Counter(static_cast<double>(nodeCount) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
// Wall-clock time counts the wait for work done on other threads, which the CPU time of the
// calling thread would miss.
BENCHMARK(BM_SaveTenThousandNodeMap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadTenThousandNodeMap(benchmark::State& state) {
    // One database serves all iterations, so later reads can profit from pages cached by the save
    // or by earlier reads.
    BenchDatabase bench;
    QCoro::waitFor(bench.db->maps().save(bigMap()));
    for (auto _ : state) {
        const std::vector<DbNode> rows = QCoro::waitFor(bench.db->nodes().ofMap(QStringLiteral("map-1")));
        if (rows.size() != nodeCount)
            state.SkipWithError("wrong number of rows read");
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["node_rows_per_s"] =
        benchmark::Counter(static_cast<double>(nodeCount) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadTenThousandNodeMap)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 10,000-node work on an encrypted and on a plain file, run alternately; the time is the
// encrypted run's, and the counters give both and their ratio (encrypted / plain).
template <typename Setup, typename Work>
void encryptedBesidePlain(benchmark::State& state, Setup setup, Work work) {
    double encryptedMs = 0;
    double plainMs = 0;
    // Pages read from the file (each one decrypted on the encrypted file) and written (each one
    // encrypted), summed over the runs.
    AppDatabase::PageCounts encryptedPages;
    AppDatabase::PageCounts plainPages;
    for (auto _ : state) {
        // Both variants run within one iteration, so slow drift in the machine's speed affects
        // them alike. The fixture lives in the loop body, so the encrypted database is closed and
        // its key cleared before the plain one opens.
        for (const bool encrypted : {true, false}) {
            BenchDatabase bench(encrypted);
            setup(*bench.db);
            // The counters are read after setup and again after the work, and only the difference
            // is added, so pages touched by setup do not count.
            const AppDatabase::PageCounts before = bench.db->pageCounts();
            QElapsedTimer clock;
            clock.start();
            work(state, *bench.db);
            const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            const AppDatabase::PageCounts after = bench.db->pageCounts();
            AppDatabase::PageCounts& pages = encrypted ? encryptedPages : plainPages;
            pages.misses += after.misses - before.misses;
            pages.writes += after.writes - before.writes;
            (encrypted ? encryptedMs : plainMs) += ms;
            // The library expects seconds: a run of 250 ms is reported as 0.25.
            if (encrypted)
                state.SetIterationTime(ms / 1000.0);
        }
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["encrypted_ms"] = encryptedMs / runs;
    state.counters["plain_ms"] = plainMs / runs;
    // Dividing the totals gives the same ratio as dividing the means: 300 ms against 200 ms gives
    // 1.5. A plain total of zero yields 0 instead of a division by zero.
    state.counters["ratio"] = plainMs > 0 ? encryptedMs / plainMs : 0;
    state.counters["enc_pages_read"] = static_cast<double>(encryptedPages.misses) / runs;
    state.counters["enc_pages_written"] = static_cast<double>(encryptedPages.writes) / runs;
    state.counters["plain_pages_read"] = static_cast<double>(plainPages.misses) / runs;
    state.counters["plain_pages_written"] = static_cast<double>(plainPages.writes) / runs;
}

// A map has no empty form, which waitFor needs of a result.
QCoro::Task<std::size_t> loadedNodeCount(AppDatabase& db) {
    // The task holds db by reference, so the database must outlive it; callers ensure this by
    // blocking in waitFor.
    const MindMap loaded = co_await loadMindMap(db, QStringLiteral("map-1"));
    co_return loaded.nodes().size();
}

void BM_EncryptedBesidePlainSave(benchmark::State& state) {
    const MindMap map = bigMap();
    encryptedBesidePlain(
        state, [](AppDatabase&) {},
        [&](benchmark::State&, AppDatabase& db) { QCoro::waitFor(db.maps().save(map)); });
}
// The iteration count is fixed because a count chosen from the manual time would ignore the setup
// and the plain runs. Eight iterations open sixteen databases.
BENCHMARK(BM_EncryptedBesidePlainSave)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

void BM_EncryptedBesidePlainReadRows(benchmark::State& state) {
    const MindMap map = bigMap();
    encryptedBesidePlain(
        state, [&](AppDatabase& db) { QCoro::waitFor(db.maps().save(map)); },
        [](benchmark::State& s, AppDatabase& db) {
            // Several reads: the first after the save finds pages in the cache, later ones as a
            // reopened map would.
            for (int i = 0; i < 5; ++i) {
                // The clock runs across all five reads, so the times and page counts are per five
                // reads, not per read.
                const std::vector<DbNode> rows = QCoro::waitFor(db.nodes().ofMap(QStringLiteral("map-1")));
                if (rows.size() != nodeCount)
                    s.SkipWithError("wrong number of rows read");
            }
        });
}
BENCHMARK(BM_EncryptedBesidePlainReadRows)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

void BM_EncryptedBesidePlainLoadMindMap(benchmark::State& state) {
    const MindMap map = bigMap();
    encryptedBesidePlain(
        state, [&](AppDatabase& db) { QCoro::waitFor(db.maps().save(map)); },
        [](benchmark::State& s, AppDatabase& db) {
            for (int i = 0; i < 5; ++i) {
                if (QCoro::waitFor(loadedNodeCount(db)) != nodeCount)
                    s.SkipWithError("wrong number of nodes loaded");
            }
        });
}
BENCHMARK(BM_EncryptedBesidePlainLoadMindMap)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

// A map whose nodes all carry a stored 384-float vector, as after a semantic search: each vector
// spills its row onto an overflow page. Read with every column (range 0, as the loader read it
// before) or without the embedding (range 1, as it reads now).
void BM_EncryptedBesidePlainReadIndexedRows(benchmark::State& state) {
    const bool withoutEmbeddings = state.range(0) != 0;
    const MindMap map = bigMap();
    std::vector<NodeEmbeddingUpdate> vectors;
    // A vector is 384 * 4 = 1,536 bytes of one repeated value, about 15 MB over the map. Only its
    // size matters here, and nodes 0 and 251 get identical bytes.
    for (int i = 0; i < nodeCount; ++i)
        vectors.push_back({QStringLiteral("node-%1").arg(i), QByteArray(384 * 4, char(i % 251))});
    encryptedBesidePlain(
        state,
        [&](AppDatabase& db) {
            QCoro::waitFor(db.maps().save(map));
            QCoro::waitFor(db.embeddings().storeAll(vectors));
        },
        [&](benchmark::State& s, AppDatabase& db) {
            for (int i = 0; i < 5; ++i) {
                // Both calls must return the same number of rows, so one check serves either
                // choice.
                const std::vector<DbNode> rows = QCoro::waitFor(
                    withoutEmbeddings ? db.nodes().ofMapWithoutEmbeddings(QStringLiteral("map-1"))
                                      : db.nodes().ofMap(QStringLiteral("map-1")));
                if (rows.size() != nodeCount)
                    s.SkipWithError("wrong number of rows read");
            }
        });
}
BENCHMARK(BM_EncryptedBesidePlainReadIndexedRows)
    ->ArgName("withoutEmbeddings")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(4);

}  // namespace
}  // namespace idealoom
