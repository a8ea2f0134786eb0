#include <benchmark/benchmark.h>

#include <malloc.h>
#include <qcoro/qcorotask.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <array>
#include <memory>

#include "core/crypto/active_master_key.h"
#include "core/crypto/master_key.h"
#include "core/fs/data_directory.h"
#include "core/storage/app_database.h"
#include "core/storage/map_store.h"
#include "document/layout/node_metrics.h"
#include "features/library/map_import.h"
#include "loopback_server.h"
#include "parsers/freeplane_parser.h"
#include "platform/async/detached.h"
#include "process_memory.h"

// A file whose one node holds a text of many megabytes, imported as the library imports it (read,
// placed and saved into an encrypted database on the import's workers): the peak memory of the
// whole import against the size of the file, and the longest time the event loop did not answer.
// The reader cuts the text to its bound, so the peak stays near what the file itself costs to
// read, far below what a whole large map takes.
namespace idealoom {
namespace {

// A small map whose second node has a text (note: 0) or a note (note: 1) of `mebibytes` MiB.
QByteArray fileWithOneLongNode(bool note, int mebibytes) {
    const QByteArray filler(qsizetype(mebibytes) * 1024 * 1024, 'w');
    QByteArray xml = "<map version=\"freeplane 1.9.13\">\n<node TEXT=\"Root\" ID=\"ID_0\">\n";
    for (int i = 1; i <= 20; ++i) {
        xml += "<node TEXT=\"";
        xml += note || i != 2 ? "Node " + QByteArray::number(i) : filler;
        xml += "\" ID=\"ID_" + QByteArray::number(i) + "\">";
        if (note && i == 2)
            xml += "<richcontent TYPE=\"NOTE\"><html><body><p>" + filler + "</p></body></html></richcontent>";
        xml += "</node>\n";
    }
    xml += "</node>\n</map>\n";
    return xml;
}

// The longest gap between the turns of a 1 ms timer: how long the window would not answer.
class LongestGap {
public:
    LongestGap() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        clock_.start();
        timer_.start();
    }
    double ms() {
        tick();
        return double(longest_) / 1e6;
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

struct BoundsDatabase {
    BoundsDatabase() {
        std::array<unsigned char, MasterKey::kLength> bytes{};
        bytes.fill(0x47);
        ActiveMasterKey::set(MasterKey::fromBytes(bytes));
        setDataDirectoryLookup([path = folder.path()] { return path; });
        db = std::make_shared<AppDatabase>(
            AppDatabase::Options{.dataDirectory = [path = folder.path()] { return path; }});
        QCoro::waitFor(db->maps().all());
    }
    ~BoundsDatabase() {
        db.reset();
        ActiveMasterKey::clear();
    }
    QTemporaryDir folder;
    std::shared_ptr<AppDatabase> db;
};

QCoro::Task<void> importLongNode(QByteArray bytes, std::shared_ptr<AppDatabase> db, bool& done) {
    static const FreeplaneParser parser;
    auto importing =
        MapImport::run(parser, std::move(bytes), QStringLiteral("long.mm"),
                       MapImport::Options{.db = db, .metrics = NodeMetrics(QApplication::font())});
    co_await std::move(importing);
    done = true;
}

// Args: note (0: the node's text is long, 1: its note), and the long text's size in MiB.
void BM_ImportOneLongNode(benchmark::State& state) {
    const bool note = state.range(0) != 0;
    const int mebibytes = int(state.range(1));
    double peak = 0, base = 0, stall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto database = std::make_unique<BoundsDatabase>();
        QByteArray bytes = fileWithOneLongNode(note, mebibytes);
        state.counters["file_MB"] = double(bytes.size()) / 1e6;
        malloc_trim(0);
        bench_memory::resetPeakMemory();
        base = bench_memory::statusMegabytes("VmRSS");
        state.ResumeTiming();
        bool done = false;
        {
            LongestGap gap;
            platform::spawnDetached(importLongNode(std::move(bytes), database->db, done));
            const bool finished = bench::runLoopUntil([&] { return done; }, 120'000);
            stall = gap.ms();
            if (!finished) {
                state.SkipWithError("the import did not end within 120 s");
                break;
            }
        }
        state.PauseTiming();
        QThreadPool::globalInstance()->waitForDone();
        peak = bench_memory::statusMegabytes("VmHWM");
        database.reset();
        state.ResumeTiming();
    }
    state.counters["base_MB"] = base;
    state.counters["peak_MB"] = peak;
    state.counters["peak_over_base_MB"] = peak - base;
    state.counters["longest_stall_ms"] = stall;
}
BENCHMARK(BM_ImportOneLongNode)
    ->ArgNames({"note", "mib"})
    ->Args({0, 1})
    ->Args({0, 64})
    ->Args({1, 64})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace idealoom
