#include <benchmark/benchmark.h>

#include <malloc.h>
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <array>
#include <memory>
#include <optional>

#include "core/crypto/active_master_key.h"
#include "core/crypto/master_key.h"
#include "core/fs/data_directory.h"
#include "core/storage/app_database.h"
#include "core/storage/database_holder.h"
#include "core/storage/import_activity.h"
#include "document/library_provider.h"
#include "features/library/library_screen.h"
#include "features/library/map_card.h"
#include "generated_mm.h"
#include "loopback_server.h"
#include "platform/plugins/plugin_registry.h"
#include "platform/state/state_scope.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay_host.h"
#include "process_memory.h"
#include "thread_clock.h"

// The import as the user meets it: the library in a shown window (offscreen platform), the file
// chosen in the file dialog (a stand-in that answers at once, as the system's dialog does at
// Enter), then the event loop runs until the new map's card is painted and the loop has answered
// after that paint. Reported: that span, the longest time the loop did not answer (a 1 ms timer's
// largest gap) and the largest processor time of one such gap (the work of one turn, whatever the
// system's scheduling adds on a busy machine). The peak is the largest of the iterations, which
// run in one process; `first_peak_MB` is the first import's, and `resident_before_max_MB` the
// most that earlier imports left resident when the next one started.
namespace idealoom {
namespace {

class ChosenFile : public platform::FileDialogs {
public:
    explicit ChosenFile(QString path) : path_(std::move(path)) {}
    std::optional<QString> openFile(const QString&, const QList<platform::FileTypeGroup>&,
                                    const QString&) override {
        return path_;
    }
    std::optional<QString> saveFile(const QString&, const QString&, const QList<platform::FileTypeGroup>&,
                                    const QString&) override {
        return std::nullopt;
    }
    std::optional<QString> chooseFolder(const QString&) override { return std::nullopt; }

private:
    QString path_;
};

int cardsShown(const QWidget& root) {
    int cards = 0;
    for (const MapCard* card : root.findChildren<MapCard*>()) {
        if (card->isVisible())
            ++cards;
    }
    return cards;
}

// Sees the first paint of a map card.
class CardPaints : public QObject {
public:
    std::function<void()> seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && seen && qobject_cast<MapCard*>(watched))
            seen();
        return false;
    }
};

struct ImportAnswer {
    // Why no card was timed, or none.
    const char* failure = nullptr;
    double toCardMs = -1;
    double longestStallMs = 0;
    double longestBusyMs = 0;
    double peakMb = 0;
    // The window's resident size just before the click, after the trim.
    double residentBeforeMb = 0;
    // The longest stall by the import's stage when it ended: before the import showed (the file
    // chosen, the picker's answer), reading, saving, and from the end of the import to the card.
    std::array<double, 4> stallByStageMs{};
};

// Bounds: the library's first list, the import from the click to the card, and the card after
// the import has ended.
constexpr int kLibraryLimitMs = 10'000;
constexpr int kImportLimitMs = 300'000;
constexpr int kCardAfterImportLimitMs = 10'000;

// A fresh library in a folder of its own, under a key, with its settings file there too.
ImportAnswer importIntoShownLibrary() {
    QTemporaryDir folder;
    std::array<unsigned char, MasterKey::kLength> bytes{};
    bytes.fill(0x5a);
    platform::StateScope& global = platform::StateScope::global();
    global.reset();
    // The key and the data folder's lookup live in the scope: set after its reset.
    ActiveMasterKey::set(MasterKey::fromBytes(bytes));
    setDataDirectoryLookup([dir = folder.path()] { return dir; });
    global.overrideWith(databaseProvider, std::make_unique<DatabaseHolder>([dir = folder.path()] {
                            return std::make_shared<AppDatabase>(
                                AppDatabase::Options{.dataDirectory = [dir] { return dir; }});
                        }));
    platform::OverlayHost::setAnimationsEnabled(false);
    auto window = std::make_unique<QWidget>();
    window->resize(1280, 720);
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    auto* stack = new QStackedWidget(window.get());
    column->addWidget(stack);
    auto* navigator = new platform::Navigator(stack);
    platform::OverlayHost::install(window.get());
    auto* screen = new LibraryScreen;
    navigator->push(screen);
    window->show();
    ImportAnswer result;
    if (!bench::runLoopUntil([&] { return !mapsListProvider().peek().isLoading() && screen->isVisible(); },
                             kLibraryLimitMs))
        result.failure = "the library did not show";
    auto* button = window->findChild<QAbstractButton*>(QStringLiteral("btn_import"));
    malloc_trim(0);
    bench_memory::resetPeakMemory();
    result.residentBeforeMb = bench_memory::statusMegabytes("VmRSS");

    bool importSeen = false;
    QElapsedTimer sinceImportEnded;
    std::optional<bench::AnswerLoop> answer;
    answer.emplace([&](double stall) {
        const ImportActivity::Stage stage = importActivity().value().stage;
        if (stage != ImportActivity::Stage::idle)
            importSeen = true;
        // An import that ended (or failed) and gave no card in this time will give none.
        if (importSeen && stage == ImportActivity::Stage::idle && !answer->frameSeen()) {
            if (!sinceImportEnded.isValid())
                sinceImportEnded.start();
            else if (sinceImportEnded.elapsed() > kCardAfterImportLimitMs)
                answer->giveUp();
        }
        const std::size_t at = stage == ImportActivity::Stage::reading  ? 1
                               : stage == ImportActivity::Stage::saving ? 2
                               : importSeen                             ? 3
                                                                        : 0;
        result.stallByStageMs[at] = std::max(result.stallByStageMs[at], stall);
    });
    bench::AnswerLoop& loop = *answer;
    CardPaints paints;
    paints.seen = [&] {
        if (!loop.frameSeen() && cardsShown(*window) > 0)
            loop.frameShown();
    };
    if (!result.failure) {
        qApp->installEventFilter(&paints);
        loop.run(
            [button] { QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection); },
            kImportLimitMs);
        qApp->removeEventFilter(&paints);
        if (!loop.frameSeen())
            result.failure = importSeen ? "no card showed the imported map" : "the import did not start";
    }
    result.toCardMs = loop.toFrameMs;
    result.longestStallMs = loop.longestStallMs;
    result.longestBusyMs = loop.longestBusyMs;
    result.peakMb = bench_memory::statusMegabytes("VmHWM");

    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThreadPool::globalInstance()->waitForDone();
    global.reset();
    QCoreApplication::processEvents();
    ActiveMasterKey::clear();
    return result;
}

// Args: nodes of the generated Freeplane file.
void BM_ImportToCardInWindow(benchmark::State& state) {
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("large.mm"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bench_mm::generatedMm(int(state.range(0)))) < 0) {
            state.SkipWithError("the file could not be written");
            return;
        }
        state.counters["file_MB"] = double(file.size()) / 1e6;
    }
    platform::PluginRegistry registry;
    registry.registerFileDialogs(std::make_unique<ChosenFile>(path));
    platform::PluginRegistry* previous = platform::PluginRegistry::current();
    platform::PluginRegistry::current() = &registry;
    double stall = 0, busy = 0, peak = 0, firstPeak = 0, residentBefore = 0;
    std::array<double, 4> byStage{};
    for (auto _ : state) {
        const ImportAnswer a = importIntoShownLibrary();
        if (a.failure) {
            state.SkipWithError(a.failure);
            break;
        }
        state.SetIterationTime(a.toCardMs / 1e3);
        stall = std::max(stall, a.longestStallMs);
        busy = std::max(busy, a.longestBusyMs);
        peak = std::max(peak, a.peakMb);
        if (firstPeak == 0)
            firstPeak = a.peakMb;
        // What earlier imports left resident sets the later peaks.
        residentBefore = std::max(residentBefore, a.residentBeforeMb);
        for (std::size_t i = 0; i < byStage.size(); ++i)
            byStage[i] = std::max(byStage[i], a.stallByStageMs[i]);
    }
    platform::PluginRegistry::current() = previous;
    state.counters["longest_stall_ms"] = stall;
    state.counters["longest_busy_ms"] = busy;
    state.counters["peak_MB"] = peak;
    state.counters["first_peak_MB"] = firstPeak;
    state.counters["resident_before_max_MB"] = residentBefore;
    state.counters["stall_choosing_ms"] = byStage[0];
    state.counters["stall_reading_ms"] = byStage[1];
    state.counters["stall_saving_ms"] = byStage[2];
    state.counters["stall_to_card_ms"] = byStage[3];
}
BENCHMARK(BM_ImportToCardInWindow)
    ->ArgName("nodes")
    ->Arg(30000)
    ->Arg(300000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace idealoom
