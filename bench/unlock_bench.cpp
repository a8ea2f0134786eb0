#include <benchmark/benchmark.h>

#include <malloc.h>
#include <qcoro/qcorotask.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <functional>
#include <memory>
#include <thread>

#include "app.h"
#include "core/crypto/active_master_key.h"
#include "core/crypto/key_manager.h"
#include "core/fs/data_directory.h"
#include "core/models/mind_map.h"
#include "core/storage/app_database.h"
#include "core/storage/app_settings_file.h"
#include "core/storage/map_store.h"
#include "core/storage/sql_cipher.h"
#include "core/storage/sql_connection.h"
#include "document/layout_migration.h"
#include "features/library/map_card.h"
#include "features/library/map_import.h"
#include "features/library/map_list.h"
#include "features/security/encryption_session.h"
#include "generated_mm.h"
#include "library_shown.h"
#include "loopback_server.h"
#include "parsers/freeplane_parser.h"
#include "platform/state/state_scope.h"
#include "platform/theme/theme_controller.h"
#include "platform/ui/overlay_host.h"
#include "process_memory.h"

// Unlock to library at the program's real key-derivation cost, on two libraries: a long-time
// user's 200 maps, one of them with 50,000 nodes, timed from the unlock to the library showing
// every map (the longest pause of the event loop while the position migration then runs in the
// background is reported as max_stall_ms: the interface must never stop for long); and 50 maps of
// 1,000 nodes, some with folded branches whose nodes keep no position, timed from the unlock until
// the library shows every map and the migration has finished, after a first unlock has migrated.
namespace idealoom {
namespace {

const QString kPassphrase = QStringLiteral("a long-time user's passphrase");
struct Shape {
    int maps = 200;
    int bigMapNodes = 50000;
    int smallMapNodes = 30;
    // Every this many maps one has a folded branch whose hidden nodes never get a position.
    int foldedEvery = 0;
};
constexpr Shape kLongTimeUser{};
constexpr Shape kFiftyMaps{.maps = 50, .bigMapNodes = 1000, .smallMapNodes = 1000, .foldedEvery = 5};

MindMap mapOf(int index, int nodeCount, bool positioned, bool folded = false) {
    const LocalDateTime created = LocalDateTime::fromSecsSinceEpoch(1'700'000'000 + index);
    const QString mapId = QStringLiteral("map-%1").arg(index);
    const QString sheetId = mapId + QStringLiteral("-sheet");
    std::vector<MindMapNode> nodes;
    nodes.reserve(static_cast<std::size_t>(nodeCount));
    for (int i = 0; i < nodeCount; ++i) {
        const QString id = mapId + QStringLiteral("-n%1").arg(i);
        MindMapNode::Fields f{
            .id = id,
            .mapId = mapId,
            .sheetId = sheetId,
            .parentId = i == 0 ? std::nullopt
                               : std::optional<QString>(mapId + QStringLiteral("-n%1").arg((i - 1) / 6)),
            .text = QStringLiteral("Idea %1 of map %2").arg(i).arg(index),
            .createdAt = created,
            .modifiedAt = created,
        };
        // Node 1 folded: its children and their subtrees are hidden and cannot be placed.
        const bool hidden = folded && i > 1 && (i - 1) / 6 == 1;
        if (folded && i == 1)
            f.collapsed = true;
        if (positioned && i > 0 && !hidden) {
            f.positionX = 200.0 + (i % 50) * 10.0;
            f.positionY = (i / 50) * 30.0;
        }
        if (i % 5 == 0)
            f.noteHtml = QStringLiteral("<p>Note %1</p>").arg(i);
        nodes.emplace_back(std::move(f));
    }
    return MindMap({
        .id = mapId,
        .title = QStringLiteral("Map %1").arg(index),
        .createdAt = created,
        .modifiedAt = created,
        .sheets = {Sheet({.id = sheetId, .mapId = mapId, .title = "Main", .rootNodeId = mapId + "-n0"})},
        .nodes = ModelList<MindMapNode>(std::move(nodes)),
    });
}

// The bounds of one unlock's waits: the start phase, the key derivation and trial open, the
// library's cards, the background migration and an import made for the library.
constexpr int kStartLimitMs = 20'000;
constexpr int kUnlockLimitMs = 60'000;
constexpr int kCardsLimitMs = 60'000;
constexpr int kMigrationLimitMs = 120'000;
constexpr int kImportLimitMs = 300'000;

// The data folder, made once per process: key header at the real cost, then the maps.
struct Library {
    Library(bool positioned, Shape shapeOf) : shape(shapeOf) {
        use();
        const QString path = folder.path();
        bench::awaitWithin(KeyManager::initialize(kPassphrase, std::nullopt), kUnlockLimitMs,
                           "the key's set-up");
        // Written on a thread of its own, whose blocks glibc takes from another arena: the program
        // meets its first unlock with an interface thread that has not just built and freed the
        // library. Beside the tens of megabytes left free here, every block that Qt grows in place
        // splits off the rest and frees it, and the program's malloc perturbation fills it: the
        // first unlock of this process made its cards ten times slower than the real program does.
        std::thread writer([&] {
            AppDatabase db(AppDatabase::Options{.dataDirectory = [path] { return path; }});
            for (int i = 0; i < shape.maps; ++i)
                QCoro::waitFor(
                    db.maps().save(mapOf(i, i == shape.maps / 2 ? shape.bigMapNodes : shape.smallMapNodes,
                                         positioned, shape.foldedEvery > 0 && i % shape.foldedEvery == 0)));
            QCoro::waitFor(db.close());
        });
        writer.join();
        ActiveMasterKey::clear();
    }
    // One map of `importedNodes` nodes imported from a generated Freeplane file as the library
    // imports it; the settings file as the import left it is kept beside it.
    explicit Library(int importedNodes) : shape{.maps = 1, .bigMapNodes = importedNodes} {
        use();
        const QString path = folder.path();
        bench::awaitWithin(KeyManager::initialize(kPassphrase, std::nullopt), kUnlockLimitMs,
                           "the key's set-up");
        {
            auto db =
                std::make_shared<AppDatabase>(AppDatabase::Options{.dataDirectory = [path] { return path; }});
            FreeplaneParser parser;
            bench::awaitWithin(
                MapImport::run(parser, bench_mm::generatedMm(importedNodes), QStringLiteral("large.mm"),
                               MapImport::Options{.db = db, .metrics = NodeMetrics(QApplication::font())}),
                kImportLimitMs, "the import");
            QCoro::waitFor(db->close());
        }
        QThreadPool::globalInstance()->waitForDone();
        QFile::copy(settingsFile(), settingsFile() + QStringLiteral(".after-import"));
        ActiveMasterKey::clear();
    }
    QString settingsFile() const { return folder.filePath(QStringLiteral("settings.enc")); }
    // The settings file as the import left it; without the remembered position checks when
    // `checked` is false, as an import that did not remember them left it.
    void asAfterImport(bool checked) const {
        QFile::remove(settingsFile());
        QFile::copy(settingsFile() + QStringLiteral(".after-import"), settingsFile());
        if (!checked) {
            const std::function<void(QJsonObject&)> drop = [](QJsonObject& settings) {
                settings.remove(QStringLiteral("layout_position_checks"));
            };
            QCoro::waitFor(AppSettingsFile::update(drop));
        }
    }
    void use() const {
        const QString path = folder.path();
        setDataDirectoryLookup([path] { return path; });
    }
    // Each iteration meets the library as the first unlock after the upgrade did.
    void forgetPositions() const {
        configureSqlCipherNow();
        const QString path = folder.path();
        auto key = ActiveMasterKey::current();
        auto connection = SqlConnection::open(path + QStringLiteral("/idealoom.db"));
        applyRawKey(*connection, *key);
        connection->executeScript(QStringLiteral("UPDATE nodes SET position_x = NULL, position_y = NULL"));
        QFile::remove(path + QStringLiteral("/settings.enc"));
    }
    Shape shape;
    QTemporaryDir folder;
};

// Runs the event loop until `done` or `limitMs`, and reports the longest gap between two turns
// of a 1 ms timer: how long the interface could not react; none when `done` did not come.
std::optional<qint64> longestStallWhile(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer sinceLast;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] { longest = std::max(longest, sinceLast.restart()); });
    sinceLast.start();
    ticker.start();
    if (!bench::runLoopUntil(done, limitMs))
        return std::nullopt;
    return longest;
}

// The program's window over the library, with nothing of an earlier iteration held.
std::unique_ptr<QWidget> freshAppWindow(Library& library) {
    platform::StateScope::global().reset();
    // The data folder's lookup lives in the scope: a reset forgets it.
    library.use();
    ActiveMasterKey::clear();
    auto window = std::make_unique<QWidget>();
    window->resize(1280, 720);
    auto* root = new App(nullptr, window.get());
    root->resize(1280, 720);
    window->show();
    return window;
}

void closeAppWindow(std::unique_ptr<QWidget>& window) {
    window.reset();
    platform::StateScope::global().reset();
    ActiveMasterKey::clear();
}

// With untilMigrated the timing runs on until the background migration has finished. `prepare`
// runs before each unlock with the key in the slot. peak_MB is the largest resident size from the
// unlock until the migration has finished, rise_MB what it rose by over the size before the unlock.
void runUnlock(benchmark::State& state, Library& library, bool positioned, bool untilMigrated = false,
               const std::function<void()>& prepare = {}) {
    platform::OverlayHost::setAnimationsEnabled(false);
    platform::ThemeController::setAnimationsEnabled(false);
    qint64 worstStall = 0;
    qint64 worstMigration = 0;
    double peak = 0, rise = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto window = freshAppWindow(library);
        EncryptionSession& session = encryptionSessionProvider();
        // Every wait ends in time; what did not come is the run's error, after the window went.
        const char* failure = nullptr;
        const auto tearDown = [&] { closeAppWindow(window); };
        if (!bench::runLoopUntil([&] { return session.value().phase != EncryptionPhase::loading; },
                                 kStartLimitMs)) {
            tearDown();
            state.SkipWithError("the session did not leave its loading phase");
            break;
        }
        if (!positioned || prepare) {
            // Positions are cleared under the key, before the unlock under measurement.
            bench::awaitWithin(KeyManager::unlock(kPassphrase, std::nullopt), kUnlockLimitMs,
                               "the key's unlock");
            if (!positioned)
                library.forgetPositions();
            if (prepare)
                prepare();
            ActiveMasterKey::clear();
        }
        const int runsBefore = layout_migration_testing::runsFinished();
        const auto migrated = [&] { return layout_migration_testing::runsFinished() > runsBefore; };
        malloc_trim(0);
        const double before = bench_memory::statusMegabytes("VmRSS");
        bench_memory::resetPeakMemory();
        state.ResumeTiming();

        QElapsedTimer sinceUnlock;
        sinceUnlock.start();
        const UnlockStatus status = bench::awaitWithin(session.unlock(kPassphrase, std::nullopt, false),
                                                       kUnlockLimitMs, "the unlock");
        const qint64 keyMs = sinceUnlock.elapsed();
        if (status != UnlockStatus::success)
            failure = "the unlock failed";
        else if (!bench::runLoopUntil([&] { return bench::libraryCardsShown(*window); }, kCardsLimitMs))
            failure = "the library did not show its cards";
        const qint64 cardsMs = sinceUnlock.elapsed();
        if (!failure && untilMigrated) {
            if (!bench::runLoopUntil(migrated, kMigrationLimitMs))
                failure = "the position migration did not finish";
            state.counters["key_ms"] = static_cast<double>(keyMs);
            state.counters["cards_ms"] = static_cast<double>(cardsMs);
            state.counters["maps_loaded"] = layout_migration_testing::mapsLoadedByLastRun();
        }
        if (failure) {
            tearDown();
            state.SkipWithError(failure);
            break;
        }

        state.PauseTiming();
        QElapsedTimer migration;
        migration.start();
        const std::optional<qint64> stall = longestStallWhile(migrated, kMigrationLimitMs);
        if (!stall) {
            tearDown();
            state.SkipWithError("the position migration did not finish");
            break;
        }
        worstStall = std::max(worstStall, *stall);
        worstMigration = std::max(worstMigration, migration.elapsed());
        const double peakNow = bench_memory::statusMegabytes("VmHWM");
        peak = std::max(peak, peakNow);
        rise = std::max(rise, peakNow - before);
        // The shell's other start-up work (settings loads, the update offer) finishes before the
        // window goes: a quick migration must not tear the shell down under it.
        bench::runLoopFor(500);
        tearDown();
        state.ResumeTiming();
    }
    state.counters["max_stall_ms"] = static_cast<double>(worstStall);
    state.counters["background_migration_ms"] = static_cast<double>(worstMigration);
    state.counters["peak_MB"] = peak;
    state.counters["rise_MB"] = rise;
}

// Whether the cards that the list's view holds are made: the cards reach below the view, or every
// row near the view has its card.
bool cardsInViewMade(const QWidget& root) {
    const auto* list = root.findChild<MapList*>();
    if (!list || !list->isVisible())
        return false;
    const QList<MapCard*> cards = list->cards();
    if (cards.isEmpty())
        return false;
    if (list->allCardsMade())
        return true;
    const MapCard* last = cards.back();
    return last->mapTo(list->viewport(), QPoint(0, last->height())).y() >= list->viewport()->height();
}

// Calls `seen` before every paint of a map card.
class CardPaints : public QObject {
public:
    explicit CardPaints(std::function<void()> seen) : seen_(std::move(seen)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~CardPaints() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && qobject_cast<MapCard*>(watched))
            seen_();
        return false;
    }

private:
    std::function<void()> seen_;
};

// Enter in the passphrase field to the loop's answer after the first frame that shows the
// library's cards as far as the window reaches (the iteration time, and to_view_ms), with the
// longest stall and the busiest turn of the event loop from Enter to a quarter second after that
// frame. The key derivation and trial opening are in it. The list makes no cards beyond a screen
// below its view, and those paint nothing.
void runEnterToCards(benchmark::State& state, Library& library) {
    platform::OverlayHost::setAnimationsEnabled(false);
    platform::ThemeController::setAnimationsEnabled(false);
    std::vector<bench::Answer> answers;
    double inView = 0;
    for (auto _ : state) {
        auto window = freshAppWindow(library);
        QLineEdit* field = nullptr;
        const auto tearDown = [&] { closeAppWindow(window); };
        if (!bench::runLoopUntil(
                [&] {
                    field = window->findChild<QLineEdit*>(QStringLiteral("credential_passphrase"));
                    return field && field->isVisible();
                },
                kStartLimitMs)) {
            tearDown();
            state.SkipWithError("no passphrase field");
            break;
        }
        field->setText(kPassphrase);
        bench::runLoopFor(100);
        const int runsBefore = layout_migration_testing::runsFinished();
        bench::AnswerLoop loop;
        QElapsedTimer sinceEnter;
        double viewMs = -1;
        const CardPaints paints([&] {
            if (viewMs < 0 && cardsInViewMade(*window)) {
                viewMs = 0;
                QMetaObject::invokeMethod(
                    window.get(), [&] { viewMs = double(sinceEnter.nsecsElapsed()) / 1e6; },
                    Qt::QueuedConnection);
            }
            if (!loop.frameSeen() && cardsInViewMade(*window))
                loop.frameShown();
        });
        loop.run(
            [&] {
                sinceEnter.start();
                QCoreApplication::postEvent(field,
                                            new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
                QCoreApplication::postEvent(
                    field, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier));
            },
            kCardsLimitMs);
        loop.closeLastSpan();
        if (loop.toFrameMs < 0 || viewMs <= 0) {
            tearDown();
            state.SkipWithError("no frame showed the library's cards");
            break;
        }
        state.SetIterationTime(loop.toFrameMs / 1e3);
        answers.push_back({loop.toFrameMs, loop.longestStallMs, loop.longestBusyMs});
        inView += viewMs;
        // The migration and the shell's other start-up work end before the window goes.
        bench::runLoopUntil([&] { return layout_migration_testing::runsFinished() > runsBefore; },
                            kMigrationLimitMs);
        bench::runLoopFor(500);
        tearDown();
    }
    bench::reportAnswers(state, answers);
    if (!answers.empty())
        state.counters["to_view_ms"] = inView / double(answers.size());
}

// Made once and migrated once, as the first unlock leaves it.
Library& fiftyMaps() {
    static Library* library = [] {
        auto* made = new Library(true, kFiftyMaps);
        bench::awaitWithin(KeyManager::unlock(kPassphrase, std::nullopt), kUnlockLimitMs, "the key's unlock");
        {
            AppDatabase db;
            bench::awaitWithin(migrateMissingNodePositions(db, NodeMetrics(QApplication::font()),
                                                           PositionCheckStore::settingsFile()),
                               kMigrationLimitMs, "the first migration");
        }
        ActiveMasterKey::clear();
        return made;
    }();
    return *library;
}

// Each made only when a benchmark asks for it.
Library& longTimeUser(bool positioned) {
    if (positioned) {
        static Library positionedLibrary(true, kLongTimeUser);
        return positionedLibrary;
    }
    static Library unpositionedLibrary(false, kLongTimeUser);
    return unpositionedLibrary;
}

void BM_UnlockToLibrary(benchmark::State& state) {
    runUnlock(state, longTimeUser(true), true);
}
BENCHMARK(BM_UnlockToLibrary)->Unit(benchmark::kMillisecond)->Iterations(3);

// The first unlock after an upgrade from a build that stored no positions: every node needs one.
void BM_UnlockToLibraryBeforeMigration(benchmark::State& state) {
    runUnlock(state, longTimeUser(false), false);
}
BENCHMARK(BM_UnlockToLibraryBeforeMigration)->Unit(benchmark::kMillisecond)->Iterations(2);

// 50 maps of 1,000 nodes after the first unlock: the unlock, the library's list and the position
// migration with nothing left to place (key_ms: the key derivation and trial open; cards_ms: until
// every map is listed; maps_loaded: maps the migration read).
void BM_UnlockFiftyMapsToLibraryAndMigration(benchmark::State& state) {
    runUnlock(state, fiftyMaps(), true, true);
}
BENCHMARK(BM_UnlockFiftyMapsToLibraryAndMigration)->Unit(benchmark::kMillisecond)->Iterations(5);

// The first unlock after a 100,000-node import, until the position migration has finished; with
// the position checks the import remembered (checked 1), and without them (checked 0: as an import
// that remembered none left it, or as after a change of the map since its check), when the
// migration reads and places the whole map.
void BM_FirstUnlockAfterImport(benchmark::State& state) {
    static Library imported(100000);
    const bool checked = state.range(0) != 0;
    runUnlock(state, imported, true, true, [checked] { imported.asAfterImport(checked); });
}
BENCHMARK(BM_FirstUnlockAfterImport)
    ->ArgName("checked")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Enter to the library's cards: 50 maps of 1,000 nodes, and the long-time user's 200 maps with one
// of 50,000 nodes.
void BM_UnlockEnterToCards(benchmark::State& state) {
    runEnterToCards(state, state.range(0) == 50 ? fiftyMaps() : longTimeUser(true));
}
BENCHMARK(BM_UnlockEnterToCards)
    ->ArgName("maps")
    ->Arg(50)
    ->Arg(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The same library's data work alone, with the key already in the slot: a new database object
// (opened, keyed, checked), the library's list and the migration run with its settings-file store.
void BM_UnlockFiftyMapsDataOnly(benchmark::State& state) {
    Library& library = fiftyMaps();
    library.use();
    bench::awaitWithin(KeyManager::unlock(kPassphrase, std::nullopt), kUnlockLimitMs, "the key's unlock");
    int mapsLoaded = 0;
    for (auto _ : state) {
        AppDatabase db;
        const std::vector<DbMap> maps = QCoro::waitFor(db.maps().all());
        if (static_cast<int>(maps.size()) != library.shape.maps)
            state.SkipWithError("wrong number of maps");
        benchmark::DoNotOptimize(
            bench::awaitWithin(migrateMissingNodePositions(db, NodeMetrics(QApplication::font()),
                                                           PositionCheckStore::settingsFile()),
                               kMigrationLimitMs, "the migration"));
        mapsLoaded = std::max(mapsLoaded, layout_migration_testing::mapsLoadedByLastRun());
    }
    state.counters["maps_loaded"] = mapsLoaded;
    ActiveMasterKey::clear();
}
BENCHMARK(BM_UnlockFiftyMapsDataOnly)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace idealoom
