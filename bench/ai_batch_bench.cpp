#include <benchmark/benchmark.h>

#include <malloc.h>
#include <qcoro/qcorotask.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <array>
#include <ctime>
#include <fstream>
#include <string>

#include "ai/requests/map_edit_applier.h"
#include "ai/requests/map_edit_run.h"
#include "ai/strategies/default_strategy.h"
#include "ai/strategies/gemma4_strategy.h"
#include "ai/strategies/lmstudio/bonsai_lmstudio_strategy.h"
#include "ai/strategies/mistral_strategy.h"
#include "ai/strategies/muse_glimmer_strategy.h"
#include "ai/strategies/qwen25_strategy.h"
#include "ai/strategies/qwen36_strategy.h"
#include "core/crypto/active_master_key.h"
#include "core/crypto/master_key.h"
#include "core/models/mind_map.h"
#include "core/storage/app_database.h"
#include "core/storage/map_store.h"
#include "document/commands/batch_command.h"
#include "document/commands/command_stack.h"
#include "document/commands/database_completion.h"
#include "loopback_server.h"

// What the user waits for once a long reply has streamed in: its reading and, on Apply, the
// building of the batch, both on worker threads while the window keeps answering. Each figure
// comes with the longest time the event loop went without answering a 1 ms timer, and the
// memory the work took above what the process held before it; the stall, busy and memory
// figures are the largest of all iterations.
namespace idealoom {
namespace {

// A value of /proc/self/status in MB ("VmHWM", "VmRSS").
double batchStatusMegabytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0)
            return std::stod(line.substr(key.size() + 1)) / 1024.0;
    }
    return 0;
}

// Freed memory goes back to the system and the peak so far becomes the present size, so that
// VmHWM afterwards is the peak of what follows.
double batchMemoryBase() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return batchStatusMegabytes("VmRSS");
}

double batchThreadMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The longest gap between two turns of the event loop, and the most processor time the
// interface thread spent in one such gap: on a busy machine the system holds the thread back
// too, and the second figure tells the work of one turn from that.
struct LoopGaps {
    double longestStallMs = 0;
    double longestBusyMs = 0;
};

// Runs the task in the event loop while a 1 ms timer notes the gaps.
template <typename T>
T awaitMeasuringStalls(QCoro::Task<T> task, LoopGaps& gaps) {
    QElapsedTimer clock;
    qint64 last = 0;
    double lastBusy = batchThreadMs();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        gaps.longestStallMs = std::max(gaps.longestStallMs, double(now - last) / 1e6);
        last = now;
        const double busy = batchThreadMs();
        gaps.longestBusyMs = std::max(gaps.longestBusyMs, busy - lastBusy);
        lastBusy = busy;
    });
    clock.start();
    ticker.start();
    T result = bench::awaitWithin(std::move(task), 120'000, "the work on the worker threads");
    gaps.longestStallMs = std::max(gaps.longestStallMs, double(clock.nsecsElapsed() - last) / 1e6);
    gaps.longestBusyMs = std::max(gaps.longestBusyMs, batchThreadMs() - lastBusy);
    return result;
}

void reportGaps(benchmark::State& state, const LoopGaps& gaps) {
    state.counters["longest_stall_ms"] = gaps.longestStallMs;
    state.counters["longest_busy_ms"] = gaps.longestBusyMs;
}

// A small map in a real encrypted database: a root and three branches of two leaves.
struct BatchMap {
    BatchMap() {
        std::array<unsigned char, MasterKey::kLength> bytes{};
        bytes.fill(9);
        ActiveMasterKey::set(MasterKey::fromBytes(bytes));
        AppDatabase::Options options;
        options.dataDirectory = [path = folder.path()] { return path; };
        db = std::make_shared<AppDatabase>(std::move(options));
        const LocalDateTime created = LocalDateTime::fromSecsSinceEpoch(1'600'000'000);
        std::vector<MindMapNode> nodes;
        const auto add = [&](const QString& id, std::optional<QString> parent, double x, double y) {
            nodes.push_back(MindMapNode({.id = id,
                                         .mapId = "map-1",
                                         .sheetId = "sheet-1",
                                         .parentId = std::move(parent),
                                         .text = "Idea " + id,
                                         .positionX = x,
                                         .positionY = y,
                                         .createdAt = created,
                                         .modifiedAt = created}));
        };
        add("root0000-node", std::nullopt, 0, 0);
        for (int b = 0; b < 3; ++b) {
            const QString branch = QStringLiteral("branch%1-node").arg(b);
            add(branch, QString("root0000-node"), 160, b * 80.0 - 80);
            for (int l = 0; l < 2; ++l)
                add(QStringLiteral("leaf%1%2000-node").arg(b).arg(l), branch, 320, b * 80.0 - 100 + l * 40);
        }
        map.emplace(MindMap(
            {.id = "map-1",
             .title = "Bench",
             .createdAt = created,
             .modifiedAt = created,
             .sheets = {Sheet(
                 {.id = "sheet-1", .mapId = "map-1", .title = "Sheet", .rootNodeId = "root0000-node"})},
             .nodes = ModelList<MindMapNode>(std::move(nodes))}));
        finishNow(db->maps().save(*map));
    }
    ~BatchMap() {
        db.reset();
        ActiveMasterKey::clear();
    }

    QTemporaryDir folder;
    std::shared_ptr<AppDatabase> db;
    std::optional<MindMap> map;
};

// About 1 MB: 1,000 appendNote edits of 1,000 characters each, all to one node.
QString appendsReply() {
    QString reply = QStringLiteral("Here are the notes.\n```json\n{\"mapEdits\":[\n");
    const QString text(1000, u'n');
    for (int i = 0; i < 1000; ++i) {
        if (i > 0)
            reply += QStringLiteral(",\n");
        reply +=
            QStringLiteral(R"({"action":"appendNote","nodeId":"branch1-","text":"%1 %2"})").arg(i).arg(text);
    }
    reply += QStringLiteral("\n]}\n```\n");
    return reply;
}

// About 1 MB of a model that loops on the opening of an edit list and never closes it.
QString loopingReply() {
    QString reply = QStringLiteral("Sure! ");
    while (reply.size() < 1'000'000) reply += QStringLiteral("{\"mapEdits\":[");
    return reply;
}

// The reply of 1,000 appends to one node read and built into its batch, as the map-extend dialog
// does (range 0), and then also executed and undone on the interface thread (range 1).
void BM_ReadAndBuildAppendsReply(benchmark::State& state) {
    const bool execute = state.range(0) == 1;
    BatchMap sheet;
    const NodeMetrics metrics(QApplication::font());
    const QString reply = appendsReply();
    LoopGaps gaps;
    double peak = 0;
    double executeMs = 0;
    std::size_t commands = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double base = batchMemoryBase();
        state.ResumeTiming();
        const MapEditReading read =
            awaitMeasuringStalls(readMapEditsOnWorker(DefaultStrategy::instance(), reply), gaps);
        if (!read.edits || read.edits->size() != 1000) {
            state.SkipWithError("the reply was not read as 1,000 edits");
            return;
        }
        MapEditApplyResult built =
            awaitMeasuringStalls(MapEditApplier::buildCommandsOnWorker(sheet.db, *read.edits, *sheet.map,
                                                                       metrics, "bench-model", "sheet-1"),
                                 gaps);
        commands = built.commands.size();
        if (execute) {
            QElapsedTimer clock;
            clock.start();
            CommandStack history;
            history.push(std::make_shared<BatchCommand>(
                std::make_shared<std::vector<std::shared_ptr<EditorCommand>>>(std::move(built.commands)),
                "bench"));
            history.undo();
            executeMs = double(clock.nsecsElapsed()) / 1e6;
        }
        state.PauseTiming();
        peak = std::max(peak, batchStatusMegabytes("VmHWM") - base);
        state.ResumeTiming();
    }
    state.counters["reply_chars"] = double(reply.size());
    state.counters["commands"] = double(commands);
    reportGaps(state, gaps);
    state.counters["peak_MB_above_base"] = peak;
    if (execute)
        state.counters["execute_and_undo_ms"] = executeMs;
    state.SetLabel(execute ? "read, built, executed and undone" : "read and built");
}
BENCHMARK(BM_ReadAndBuildAppendsReply)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

const ModelStrategy* const batchStrategies[] = {
    &DefaultStrategy::instance(),       &Gemma4Strategy::instance(), &MistralStrategy::instance(),
    &Qwen25Strategy::instance(),        &Qwen36Strategy::instance(), &MuseGlimmerStrategy::instance(),
    &BonsaiLmStudioStrategy::instance()};

// The 1 MB looping reply read by each family's strategy (range 0 picks it), as one attempt of
// the run reads it.
void BM_ReadLoopingReply(benchmark::State& state) {
    const ModelStrategy& strategy = *batchStrategies[state.range(0)];
    const QString reply = loopingReply();
    LoopGaps gaps;
    for (auto _ : state) {
        const MapEditReading read = awaitMeasuringStalls(readMapEditsOnWorker(strategy, reply), gaps);
        if (read.edits) {
            state.SkipWithError("the looping reply gave edits");
            return;
        }
    }
    state.counters["reply_chars"] = double(reply.size());
    reportGaps(state, gaps);
    state.SetLabel(strategy.name().toStdString());
}
BENCHMARK(BM_ReadLoopingReply)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace idealoom
