#include <benchmark/benchmark.h>

#include <malloc.h>
#include <qcoro/qcorotask.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <array>
#include <atomic>
#include <optional>
#include <string>

#include "core/crypto/active_master_key.h"
#include "core/crypto/master_key.h"
#include "core/storage/app_database.h"
#include "core/storage/map_rows_writer.h"
#include "core/storage/map_store.h"
#include "core/storage/sql_connection.h"
#include "document/layout/layout_materialiser.h"
#include "document/layout/node_box_layout.h"
#include "document/layout/node_metrics.h"
#include "features/library/import_rows.h"
#include "features/library/map_import.h"
#include "generated_mm.h"
#include "loopback_server.h"
#include "parsers/freeplane_parser.h"
#include "process_memory.h"

namespace idealoom {
namespace {

using bench_memory::resetPeakMemory;
using bench_memory::statusMegabytes;
using bench_mm::generatedMm;

// The shared test files sit beside the repository: <repo>/../shared/testdata, or where
// IDEALOOM_SHARED_TEST_DATA points, as for the tests.
QString sharedTestDataDir() {
    const QByteArray chosen = qgetenv("IDEALOOM_SHARED_TEST_DATA");
    if (!chosen.isEmpty())
        return QString::fromLocal8Bit(chosen);
    const QString source = QStringLiteral(__FILE__);
    return source.section(u'/', 0, -3) + QStringLiteral("/../shared/testdata");
}

std::string missingSharedTestDataMessage() {
    return "the shared test data folder " + sharedTestDataDir().toStdString() +
           " is missing (it sits beside the checkout in CI); the benchmarks that read it are skipped";
}

void importMm(benchmark::State& state, const QByteArray& bytes) {
    std::size_t nodes = 0;
    for (auto _ : state) {
        const MindMap map = FreeplaneParser::parseNow(bytes, QStringLiteral("bench.mm"));
        nodes = map.nodes().size();
        benchmark::DoNotOptimize(nodes);
    }
    state.counters["nodes"] = static_cast<double>(nodes);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * nodes));
}

void BM_ImportFreeplaneUserGuide(benchmark::State& state) {
    QFile file(sharedTestDataDir() + QStringLiteral("/imports/mm/fp_userguide.mm"));
    if (!file.open(QIODevice::ReadOnly)) {
        // This Google Benchmark has no SkipWithMessage: an empty run that names why, not an error.
        for (auto _ : state) {
        }
        state.SetLabel("skipped: " + missingSharedTestDataMessage());
        return;
    }
    importMm(state, file.readAll());
}
BENCHMARK(BM_ImportFreeplaneUserGuide)->Unit(benchmark::kMillisecond);

// Cost per node should stay flat from 5,000 to 20,000 nodes.
void BM_ImportGeneratedMm(benchmark::State& state) {
    importMm(state, generatedMm(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ImportGeneratedMm)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The reading alone of the file that BM_ImportLargeMm imports, on one thread with no listener. The
// time leaves out freeing the map (the import frees it on a thread of its own; free_ms says how
// long it takes); first_ms is the first reading, which also brings the process its memory, and
// first_MB what it grew by.
void BM_ReadLargeMm(benchmark::State& state) {
    const QByteArray bytes = generatedMm(static_cast<int>(state.range(0)));
    std::size_t nodes = 0;
    double first = 0, freeing = 0, grown = 0;
    QElapsedTimer clock;
    for (auto _ : state) {
        const double before = first == 0 ? statusMegabytes("VmRSS") : 0;
        clock.start();
        std::optional<MindMap> map = FreeplaneParser::parseNow(bytes, QStringLiteral("bench.mm"));
        if (first == 0) {
            first = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            grown = statusMegabytes("VmRSS") - before;
        }
        nodes = map->nodes().size();
        state.PauseTiming();
        clock.start();
        map.reset();
        freeing = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        state.ResumeTiming();
    }
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["first_ms"] = first;
    state.counters["free_ms"] = freeing;
    state.counters["first_MB"] = grown;
}
BENCHMARK(BM_ReadLargeMm)->Arg(300000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// What measuring the boxes of the generated file's nodes costs on one thread: through a metrics
// and its content cache (cache:1), or laid out directly as the import's measuring threads do.
void BM_MeasureLargeMmNodes(benchmark::State& state) {
    const MindMap map =
        FreeplaneParser::parseNow(generatedMm(static_cast<int>(state.range(0))), QStringLiteral("bench.mm"));
    const ModelList<MindMapNode>& nodes = map.nodes();
    const QFont font = QApplication::font();
    for (auto _ : state) {
        const NodeMetrics metrics(font);
        double widths = 0;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const bool isRoot = i == 0;
            widths += state.range(1) ? metrics.measure(nodes[i], isRoot).width()
                                     : NodeBoxLayout::compute(nodes[i], isRoot, font, false).size.width();
        }
        benchmark::DoNotOptimize(widths);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * nodes.size()));
}
BENCHMARK(BM_MeasureLargeMmNodes)
    ->ArgNames({"nodes", "cache"})
    ->Args({3000, 0})
    ->Args({3000, 1})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The longest time the event loop went without running a timer that wants to run every 2 ms: what
// the user feels as a frozen window.
class StallProbe {
public:
    StallProbe() {
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        clock_.start();
        last_ = clock_.nsecsElapsed();
        timer_.start();
    }
    double longestMs() {
        tick();
        return static_cast<double>(longest_) / 1e6;
    }

private:
    void tick() {
        const qint64 now = clock_.nsecsElapsed();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

// A fresh encrypted database, keyed as the program keys it (the tests make theirs the same way);
// or a plain one with the same page size, to tell the cipher's share of a write from SQLite's.
struct ImportDatabase {
    explicit ImportDatabase(bool encrypted = true) {
        std::array<unsigned char, MasterKey::kLength> bytes{};
        bytes.fill(0x3c);
        ActiveMasterKey::set(MasterKey::fromBytes(bytes));
        AppDatabase::Options options{.dataDirectory = [path = folder.path()] { return path; }};
        if (!encrypted) {
            // SQLCipher's page size (it keeps 48 bytes of each for itself: the plain file needs
            // fewer pages).
            options.applyKey = [](SqlConnection& c) {
                c.executeScript(QStringLiteral("PRAGMA page_size = 1024"));
            };
            options.verifyEncryption = [](SqlConnection&) {};
        }
        db = std::make_shared<AppDatabase>(std::move(options));
        QCoro::waitFor(db->maps().all());
    }
    ~ImportDatabase() {
        db.reset();
        ActiveMasterKey::clear();
    }
    qint64 storedNodes() {
        return QCoro::waitFor(db->customSelect(QStringLiteral("SELECT COUNT(*) FROM nodes")))
            .front()
            .at(0)
            .toInteger();
    }
    QTemporaryDir folder;
    std::shared_ptr<AppDatabase> db;
};

// The import as the library ran it before it moved off the interface thread: read, place and
// save in one go.
QCoro::Task<ImportPhases> importInOneGo(QByteArray bytes, std::shared_ptr<AppDatabase> db) {
    FreeplaneParser parser;
    auto parsing = parser.parseForImport(std::move(bytes), QStringLiteral("large.mm"));
    const ParsedImport parsed = co_await std::move(parsing);
    const NodeMetrics metrics(QApplication::font());
    for (const MindMap& map : parsed.maps) {
        const MindMap placed = withMaterialisedPositions(map, metrics);
        auto saving = db->maps().save(placed);
        co_await std::move(saving);
    }
    co_return ImportPhases{};
}

QCoro::Task<ImportPhases> importInBackground(QByteArray bytes, std::shared_ptr<AppDatabase> db) {
    FreeplaneParser parser;
    auto importing =
        MapImport::run(parser, std::move(bytes), QStringLiteral("large.mm"),
                       MapImport::Options{.db = db, .metrics = NodeMetrics(QApplication::font())});
    const ImportedMaps imported = co_await std::move(importing);
    co_return imported.phases;
}

// End to end: the generated file read, placed and saved into an encrypted database, with the peak
// memory, the resident size once the import is over, the longest stall of the event loop and,
// for the import the library runs, its phases (read_ms: from disk and parsed, place_ms, rows_ms:
// built and written, commit_ms).
template <typename Import>
void largeImport(benchmark::State& state, Import import) {
    const int count = static_cast<int>(state.range(0));
    double peak = 0, after = 0, stall = 0;
    ImportPhases phases;
    qint64 stored = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto database = std::make_unique<ImportDatabase>();
        QByteArray bytes = generatedMm(count);
        state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
        malloc_trim(0);
        resetPeakMemory();
        state.ResumeTiming();
        {
            StallProbe probe;
            phases = bench::awaitWithin(import(std::move(bytes), database->db), 300'000, "the import");
            stall = probe.longestMs();
        }
        state.PauseTiming();
        // The import frees and trims on worker threads; the resident size counts once they are done.
        QThreadPool::globalInstance()->waitForDone();
        peak = statusMegabytes("VmHWM");
        after = statusMegabytes("VmRSS");
        stored = database->storedNodes();
        database.reset();
        state.ResumeTiming();
    }
    if (stored != count)
        state.SkipWithError("the import did not store every node");
    state.counters["peak_MB"] = peak;
    state.counters["rss_after_MB"] = after;
    state.counters["longest_stall_ms"] = stall;
    if (phases.readMs > 0) {
        state.counters["read_ms"] = phases.readMs;
        state.counters["place_ms"] = phases.placeMs;
        state.counters["rows_ms"] = phases.rowsMs;
        state.counters["commit_ms"] = phases.commitMs;
    }
}

void BM_ImportLargeMmInOneGo(benchmark::State& state) {
    largeImport(state, importInOneGo);
}
BENCHMARK(BM_ImportLargeMmInOneGo)
    ->Arg(30000)
    ->Arg(300000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ImportLargeMm(benchmark::State& state) {
    largeImport(state, importInBackground);
}
BENCHMARK(BM_ImportLargeMm)
    ->Arg(30000)
    ->Arg(300000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The rows part of the import alone, as the import runs it on its worker: the generated file read
// and every node given a position beforehand (untimed), then the rows built beside the writer,
// written in one transaction and committed; with the size of the file it left. Args: nodes, and
// whether the file is encrypted. The page counters tell whether the page cache makes the writer
// write or read a page more than once: pages_spilled are the pages written before the commit,
// pages_read those read back from the file, file_pages the pages of the finished file.
void BM_ImportRows(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    double fileMegabytes = 0;
    MapRowsWriter::PageCounts pages;
    for (auto _ : state) {
        state.PauseTiming();
        auto database = std::make_unique<ImportDatabase>(state.range(1) != 0);
        std::vector<PlacedMap> maps;
        {
            MindMap map = FreeplaneParser::parseNow(generatedMm(count), QStringLiteral("large.mm"));
            std::vector<std::optional<QPointF>> positions(map.nodes().size());
            for (std::size_t i = 1; i < positions.size(); ++i)
                positions[i] = QPointF(static_cast<double>(i % 977) * 3.5, static_cast<double>(i) * -0.25);
            maps.push_back(PlacedMap{std::move(map), std::move(positions)});
        }
        std::unique_ptr<MapRowsWriter> writer = database->db->mapRowsWriter();
        const std::atomic<bool> stop = false;
        state.ResumeTiming();
        writer->begin();
        writeBuiltRows(
            *writer, [&maps](RowBatchPipe& pipe) { buildImportRows(pipe, maps); }, stop, [](qint64) {});
        pages = writer->pageCounts();
        writer->commit();
        state.PauseTiming();
        const bool allStored = database->storedNodes() == count;
        fileMegabytes =
            static_cast<double>(QFileInfo(database->folder.filePath(QStringLiteral("idealoom.db"))).size()) /
            1e6;
        maps.clear();
        database.reset();
        malloc_trim(0);
        // The timing may not be resumed after an error.
        if (!allStored) {
            state.SkipWithError("the rows of some nodes were not stored");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["database_MB"] = fileMegabytes;
    state.counters["file_pages"] = fileMegabytes * 1e6 / 1024;
    state.counters["pages_spilled"] = static_cast<double>(pages.written);
    state.counters["pages_read"] = static_cast<double>(pages.read);
}
BENCHMARK(BM_ImportRows)
    ->ArgNames({"nodes", "encrypted"})
    ->Args({30000, 1})
    ->Args({30000, 0})
    ->Args({300000, 1})
    ->Args({300000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace idealoom
