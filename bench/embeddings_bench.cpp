/*
 * Times the embedding path from hashing one short text up to indexing a 10,000-node sheet under a
 * live search bar. The smaller benchmarks call the engine, the ranking and the embedding store
 * directly, while the last two drive a SemanticSearchNotifier through updateQuery, with the event
 * loop running so that progress reports and timers get their turn. Texts come from shortText and
 * databases from EncryptedDatabase, so each run works on the same ids and words. EncryptedDatabase
 * sets the active master key and clears it when it goes, so two of them must not overlap.
 */
#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <array>

#include "core/crypto/active_master_key.h"
#include "core/crypto/master_key.h"
#include "core/storage/app_database.h"
#include "core/storage/embedding_store.h"
#include "core/storage/node_store.h"
#include "features/embeddings/embedding_task_notifier.h"
#include "features/embeddings/local_embedding_engine.h"
#include "features/embeddings/semantic_ranking.h"
#include "features/embeddings/semantic_search_notifier.h"
#include "features/embeddings/vector_codec.h"
#include "features/map_view/search/semantic_search_bar.h"
#include "loopback_server.h"
#include "platform/ui/overlay_host.h"

namespace idealoom {
namespace {

// A run that indexes 10,000 nodes takes seconds; one that has not ended in this time hangs.
constexpr int kIndexLimitMs = 120'000;

// The first word changes with every i and the second with every eighth, so a pair comes back after
// 64 texts and only the number keeps them distinct. For i = 10, 10 % 8 = 2 and 10 / 8 = 1 give
// "meeting budget item 10". A negative i would index outside the list.
QString shortText(int i) {
    static const char* const words[] = {"plan", "budget", "meeting", "design", "review", "launch", "team", "idea"};
    return QStringLiteral("%1 %2 item %3").arg(words[i % 8], words[(i / 8) % 8]).arg(i);
}

// A node text of a few words, as most mind-map nodes are.
void BM_HashingEngineShortTexts(benchmark::State& state) {
    const LocalEmbeddingEngine engine;
    std::vector<QString> texts;
    for (int i = 0; i < 1000; ++i)
        texts.push_back(shortText(i));
    // Counts on across iterations and wraps at 1000, so the loop hashes varied texts without
    // timing how they are built.
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.embedText(texts[i++ % texts.size()]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashingEngineShortTexts);

// Fills only the id and the encoded vector of each row, in memory, so the ranking can be timed
// without a database.
std::vector<DbNode> storedRows(int count) {
    const LocalEmbeddingEngine engine;
    std::vector<DbNode> rows(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        rows[std::size_t(i)].id = QStringLiteral("node-%1").arg(i);
        rows[std::size_t(i)].embedding = encodeEmbedding(engine.embedText(shortText(i)));
    }
    return rows;
}

// Decoding, scoring, thresholding and ordering 10,000 stored 384-float vectors.
void BM_RankTenThousandStoredVectors(benchmark::State& state) {
    const auto rows = storedRows(10000);
    // Both words occur in shortText's list, so some rows share the whole query: i = 33 is "budget
    // review item 33" and i = 12 is "review budget item 12".
    const Embedding query = LocalEmbeddingEngine().embedText(QStringLiteral("budget review"));
    for (auto _ : state)
        benchmark::DoNotOptimize(rankBySimilarity(query, rows));
}
BENCHMARK(BM_RankTenThousandStoredVectors)->Unit(benchmark::kMillisecond);

// A database in a temporary folder under a fixed key. The folder is declared before the database
// and is therefore destroyed after it, so the files are not removed under an open database.
struct EncryptedDatabase {
    QTemporaryDir folder;
    std::shared_ptr<AppDatabase> db;

    EncryptedDatabase() {
        std::array<unsigned char, MasterKey::kLength> key{};
        key.fill(0x42);
        ActiveMasterKey::set(MasterKey::fromBytes(key));
        AppDatabase::Options options;
        // The path is copied into the callback, which therefore does not refer back to this
        // object.
        options.dataDirectory = [path = folder.path()] { return path; };
        db = std::make_shared<AppDatabase>(std::move(options));
    }
    ~EncryptedDatabase() {
        // Drops the database while the key is still set. Whoever copied the shared pointer must be
        // gone by now, or the database outlives both the key and the folder; the benchmarks ensure
        // this by declaring the search after the store.
        db.reset();
        ActiveMasterKey::clear();
    }

    // Puts all nodes on sheet s1 of map m1, where the searches below look. Ids start at node-0 on
    // each call, so a second call upserts the same ids instead of adding further nodes. Without
    // vectors, the nodes are left for an index run to embed.
    void addNodes(int count, bool withVectors) {
        const LocalEmbeddingEngine engine;
        std::vector<NodesCompanion> records;
        for (int i = 0; i < count; ++i) {
            NodesCompanion r;
            r.id = QStringLiteral("node-%1").arg(i);
            r.mapId = QStringLiteral("m1");
            r.sheetId = QStringLiteral("s1");
            r.nodeText = shortText(i);
            r.createdAt = LocalDateTime::fromSecsSinceEpoch(1000);
            r.modifiedAt = LocalDateTime::fromSecsSinceEpoch(1000);
            if (withVectors)
                r.embedding = std::optional<QByteArray>(encodeEmbedding(engine.embedText(shortText(i))));
            records.push_back(r);
        }
        QCoro::waitFor(db->nodes().upsertAll(records));
    }
};

// The whole ranking step of a search on an indexed sheet: reading the rows, then ranking.
void BM_RankTenThousandIncludingDatabaseRead(benchmark::State& state) {
    // Filling the database and embedding the query stay outside the loop, so only the read and the
    // ranking are timed.
    EncryptedDatabase store;
    store.addNodes(10000, true);
    const Embedding query = LocalEmbeddingEngine().embedText(QStringLiteral("budget review"));
    for (auto _ : state) {
        auto rows = QCoro::waitFor(store.db->embeddings().embeddedNodesOfSheet(QStringLiteral("s1")));
        benchmark::DoNotOptimize(rankBySimilarity(query, rows));
    }
}
BENCHMARK(BM_RankTenThousandIncludingDatabaseRead)->Unit(benchmark::kMillisecond);

// The stores alone of an index run: one update and commit per node, as the run stored its vectors
// before (over 1,000 nodes, to keep the run short), against transactions of 1,000 (over 10,000).
void BM_StoreEmbeddings(benchmark::State& state) {
    const bool batched = state.range(0) != 0;
    const int count = batched ? 10000 : 1000;
    const LocalEmbeddingEngine engine;
    // Encoded ahead of the loop so that hashing does not count as storing. The ids are those that
    // addNodes gives its rows.
    std::vector<NodeEmbeddingUpdate> updates;
    for (int i = 0; i < count; ++i)
        updates.push_back(
            {QStringLiteral("node-%1").arg(i), encodeEmbedding(engine.embedText(shortText(i)))});
    for (auto _ : state) {
        state.PauseTiming();
        EncryptedDatabase store;
        store.addNodes(count, false);
        state.ResumeTiming();
        if (batched) {
            for (std::size_t from = 0; from < updates.size(); from += 1000) {
                // The upper end is clamped to the size, so a count that is no multiple of 1000
                // ends in a shorter batch instead of running past the vector.
                const std::vector<NodeEmbeddingUpdate> batch(
                    updates.begin() + from, updates.begin() + std::min(updates.size(), from + 1000));
                QCoro::waitFor(store.db->embeddings().storeAll(batch));
            }
        } else {
            for (const NodeEmbeddingUpdate& update : updates)
                QCoro::waitFor(store.db->embeddings().store(update.nodeId, update.embedding));
        }
    }
    state.counters["nodes"] = count;
    // The two variants store different numbers of nodes, so compare this rate and not their times.
    // With UseRealTime it is per wall-clock second, which includes waiting on the disk.
    state.counters["nodesPerSecond"] =
        benchmark::Counter(double(count) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StoreEmbeddings)
    ->ArgName("batched")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Indexes a 10,000-node sheet through the real search holder and database, measuring the longest
// gap between two progress reports and between two turns of the event loop.
void BM_IndexTenThousandNodeSheet(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        EncryptedDatabase store;
        store.addNodes(10000, false);
        EmbeddingTaskNotifier task;
        SemanticSearchNotifier::Dependencies deps;
        deps.database = [db = store.db] { return db; };
        deps.task = &task;
        deps.resolveModel = []() -> QCoro::Task<QString> { co_return QStringLiteral("local-hash-384"); };
        // Declared after the store and the task, so it is destroyed before them; it holds a
        // pointer to the task and, through its callback, a share of the database.
        SemanticSearchNotifier search(SemanticSearchScope{"m1", "s1"}, std::move(deps));

        QElapsedTimer clock;
        qint64 lastProgress = 0;
        qint64 maxProgressGap = 0;
        // Stays -1 until the first report, which the callbacks below use as the mark that indexing
        // has not begun.
        qint64 firstProgress = -1;
        int gapsOver100Ms = 0;
        qint64 maxTurnGapIndexing = 0;
        qint64 lastTurn = 0;
        qint64 maxTurnGap = 0;
        // The first report only sets the starting point. Reports at 400, 450 and 580 ms give gaps
        // of 50 and 130, so the longest is 130 and one counts as over 100.
        auto watch = task.watch(nullptr, [&] {
            const qint64 now = clock.elapsed();
            if (firstProgress >= 0) {
                maxProgressGap = std::max(maxProgressGap, now - lastProgress);
                gapsOver100Ms += now - lastProgress > 100;
            }
            else
                firstProgress = now;
            lastProgress = now;
        });
        QTimer ticker;
        // A zero interval fires on each turn of the event loop, so the time between two ticks is
        // how long the loop was held up.
        ticker.setInterval(0);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            maxTurnGap = std::max(maxTurnGap, now - lastTurn);
            // Counts only spans that began after the first report. With that report at 400 ms,
            // turns at 390 and 410 add their 20 ms to maxTurnGap alone.
            if (firstProgress >= 0 && lastTurn >= firstProgress)
                maxTurnGapIndexing = std::max(maxTurnGapIndexing, now - lastTurn);
            lastTurn = now;
        });
        // Taken after the nodes are written, so the difference leaves out the pages of the setup.
        const AppDatabase::PageCounts before = store.db->pageCounts();
        state.ResumeTiming();

        clock.start();
        ticker.start();
        bench::awaitWithin(search.updateQuery(QStringLiteral("budget review")), kIndexLimitMs,
                           "the indexing run");
        ticker.stop();

        state.PauseTiming();
        const AppDatabase::PageCounts after = store.db->pageCounts();
        // Each page read is decrypted and each page written encrypted.
        state.counters["pagesRead"] = double(after.misses - before.misses);
        state.counters["pagesWritten"] = double(after.writes - before.writes);
        // The time to the first report is the read of the sheet's unindexed rows.
        state.counters["firstProgressMs"] = double(firstProgress);
        state.counters["maxProgressGapMs"] = double(maxProgressGap);
        state.counters["progressGapsOver100Ms"] = gapsOver100Ms;
        state.counters["maxEventLoopGapMs"] = double(maxTurnGap);
        state.counters["maxEventLoopGapIndexingMs"] = double(maxTurnGapIndexing);
        // The 1000 turns milliseconds into seconds: 4000 ms give 2500 nodes per second. The lower
        // limit of 1 keeps a zero time from dividing.
        state.counters["nodesPerSecond"] = 10000.0 * 1000.0 / double(std::max<qint64>(1, clock.elapsed()));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_IndexTenThousandNodeSheet)->Iterations(1)->Unit(benchmark::kMillisecond);

// Indexes a 10,000-node sheet while the search bar shows the run in a 1280x720 window, with the
// index details sheet open over it (open:1) or not (open:0): what the user waits for is the
// whole run, and the sheet must not slow the run it shows.
void BM_IndexTenThousandNodesWithDetailsSheet(benchmark::State& state) {
    const bool sheetOpen = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        EncryptedDatabase store;
        store.addNodes(10000, false);
        EmbeddingTaskNotifier task;
        SemanticSearchNotifier::Dependencies deps;
        deps.database = [db = store.db] { return db; };
        deps.task = &task;
        deps.resolveModel = []() -> QCoro::Task<QString> { co_return QStringLiteral("local-hash-384"); };
        SemanticSearchNotifier search(SemanticSearchScope{"m1", "s1"}, std::move(deps));
        platform::OverlayHost::setAnimationsEnabled(false);
        auto window = std::make_unique<QWidget>();
        window->resize(1280, 720);
        platform::OverlayHost::install(window.get());
        // The window owns the bar. Of its callbacks only the last does anything: it cancels the
        // run, and it refers to the search, which must therefore outlive the window.
        auto* bar = new SemanticSearchBar(
            {[](const QString&) {}, [] {}, [] {}, [] {}, [&search] { search.cancelBackgroundTask(); }}, task,
            window.get());
        auto watch = search.watch(bar, [bar](const SemanticSearchState& shown) { bar->setState(shown); });
        window->show();
        if (sheetOpen)
            bar->showDetailsSheet();
        // Lets the window and the sheet be laid out and painted before the clock starts; one pass
        // can post events that only the next delivers.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        state.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        bench::awaitWithin(search.updateQuery(QStringLiteral("budget review")), kIndexLimitMs,
                           "the indexing run");
        // Read before the teardown, so closing the window is not part of the rate.
        const qint64 elapsed = clock.elapsed();

        state.PauseTiming();
        const bool ranked = search.value().hasResults() && !search.value().errorMessage;
        state.counters["nodesPerSecond"] = 10000.0 * 1000.0 / double(std::max<qint64>(1, elapsed));
        // The watch goes first because its callback uses the bar, which dies with the window.
        // Deferred deletes are then flushed while the search and the task still exist.
        watch.reset();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        // The timing may not be resumed after an error.
        if (!ranked) {
            state.SkipWithError("the run did not rank");
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_IndexTenThousandNodesWithDetailsSheet)
    ->ArgName("open")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace idealoom
