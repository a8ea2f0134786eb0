#include <benchmark/benchmark.h>

#include <malloc.h>
#include <qcoro/qcorotask.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app.h"
#include "core/crypto/active_master_key.h"
#include "core/crypto/key_manager.h"
#include "core/fs/data_directory.h"
#include "core/models/mind_map.h"
#include "core/storage/app_database.h"
#include "core/storage/map_store.h"
#include "document/layout_migration.h"
#include "document/map_state.h"
#include "features/library/map_card.h"
#include "features/map_view/canvas/mindmap_canvas.h"
#include "features/map_view/map_view_screen.h"
#include "features/security/encryption_session.h"
#include "generated_sheet.h"
#include "library_shown.h"
#include "loopback_server.h"
#include "platform/state/state_scope.h"
#include "platform/theme/theme_controller.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay_host.h"
#include "process_memory.h"
#include "thread_clock.h"

// What the user waits for between the library and a map, in the program's own window with the
// root view, the encryption gate and the library screen as the runner shows them: the click on a
// map's card to the first frame that shows the map, Enter on the unlock screen to the library's
// first frame with its cards, and a zoom step's busiest turn of the event loop on an open map.
// Each library is made once per process: a key header at the program's real derivation cost and
// maps with stored positions, as the import or the position migration leaves them.
namespace idealoom {
namespace {

const QString kLibraryPassphrase = QStringLiteral("a passphrase typed at every start");
const QString kOpenedMap = QStringLiteral("opened");
const QSize kLibraryWindow(1280, 720);

// How the opened map's nodes hang together: the generated sheet (eight children a node), every
// node a child of the root (a plain list of people or references), 20,000 children of one child
// of the root, or the generated sheet whose root holds a text as long as the import keeps.
enum class Shape { bushy = 0, rootFanOut = 1, wideNode = 2, longText = 3 };

constexpr int kWideChildren = 20'000;
constexpr int kLongTextUnits = 65'536;

// Node i of a sheet of the shape, under the map's own ids (without a prefix: "").
MindMapNode::Fields shapedFields(Shape shape, int i, const LocalDateTime& created) {
    MindMapNode::Fields f = bench_sheet::nodeFields(i, created);
    switch (shape) {
        case Shape::bushy:
            break;
        case Shape::rootFanOut:
            if (i > 0)
                f.parentId = bench_sheet::nodeId(0);
            break;
        case Shape::wideNode:
            // Node 1 holds the wide list; the rest hangs as in the generated sheet.
            if (i >= 2 && i < 2 + kWideChildren)
                f.parentId = bench_sheet::nodeId(1);
            else if (i >= 2 + kWideChildren)
                f.parentId = bench_sheet::nodeId((i - 2 - kWideChildren) / 8 + 2 + kWideChildren - 1);
            break;
        case Shape::longText:
            if (i == 0) {
                QString text;
                text.reserve(kLongTextUnits + 16);
                for (int word = 0; text.size() < kLongTextUnits; ++word)
                    text += QStringLiteral("word%1 ").arg(word % 97);
                text.truncate(kLongTextUnits);
                f.text = text;
            }
            break;
    }
    return f;
}

MindMapNode libraryNode(Shape shape, const QString& mapId, int i, const LocalDateTime& created,
                        std::optional<QPointF> at) {
    MindMapNode::Fields f = shapedFields(shape, i, created);
    const QString prefix = mapId + u'-';
    f.id = prefix + f.id;
    f.mapId = mapId;
    f.sheetId = prefix + QStringLiteral("sheet");
    if (f.parentId)
        f.parentId = prefix + *f.parentId;
    if (at && i > 0) {
        f.positionX = at->x();
        f.positionY = at->y();
    }
    return MindMapNode(std::move(f));
}

// The stored positions of a sheet of `count` nodes of the shape, computed once per size.
const std::vector<QPointF>& placedPositions(Shape shape, int count) {
    static std::map<std::pair<int, int>, std::vector<QPointF>> made;
    auto [it, fresh] = made.try_emplace(std::pair(int(shape), count));
    if (!fresh)
        return it->second;
    const LocalDateTime created = LocalDateTime::fromSecsSinceEpoch(1'700'000'000);
    std::vector<MindMapNode> nodes;
    nodes.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) nodes.emplace_back(shapedFields(shape, i, created));
    const ModelList<MindMapNode> placed =
        bench_sheet::withPlacedPositions(ModelList<MindMapNode>(std::move(nodes)));
    for (const MindMapNode& node : placed)
        it->second.emplace_back(node.positionX().value_or(0), node.positionY().value_or(0));
    return it->second;
}

MindMap libraryMap(const QString& mapId, int count, int order, Shape shape = Shape::bushy) {
    const LocalDateTime created = LocalDateTime::fromSecsSinceEpoch(1'700'000'000 + order);
    const std::vector<QPointF>& at = placedPositions(shape, count);
    std::vector<MindMapNode> nodes;
    nodes.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        nodes.push_back(libraryNode(shape, mapId, i, created, at[std::size_t(i)]));
    return MindMap({
        .id = mapId,
        .title = QStringLiteral("Map %1").arg(mapId),
        .createdAt = created,
        .modifiedAt = created,
        .sheets = {Sheet({.id = mapId + QStringLiteral("-sheet"),
                          .mapId = mapId,
                          .title = "Main",
                          .rootNodeId = mapId + QStringLiteral("-n0")})},
        .nodes = ModelList<MindMapNode>(std::move(nodes)),
    });
}

// The map opened, of `openedNodes` nodes, saved first so that its card is the first of the list,
// beside `others` maps of `otherNodes` nodes each and, when `bigNodes` is set, one more map of
// that many nodes.
struct LibraryShape {
    int others = 0;
    int otherNodes = 1000;
    int openedNodes = 1000;
    int bigNodes = 0;
    Shape shape = Shape::bushy;
    int maps() const { return 1 + others + (bigNodes > 0 ? 1 : 0); }
    auto key() const { return std::tuple(others, otherNodes, openedNodes, bigNodes, int(shape)); }
};

class LibraryFolder {
public:
    explicit LibraryFolder(const LibraryShape& made) : shape(made) {
        use();
        QCoro::waitFor(KeyManager::initialize(kLibraryPassphrase, std::nullopt));
        AppDatabase db(AppDatabase::Options{.dataDirectory = [path = folder.path()] { return path; }});
        int order = 0;
        QCoro::waitFor(db.maps().save(libraryMap(kOpenedMap, shape.openedNodes, order++, shape.shape)));
        for (int i = 0; i < shape.others; ++i)
            QCoro::waitFor(
                db.maps().save(libraryMap(QStringLiteral("other%1").arg(i), shape.otherNodes, order++)));
        if (shape.bigNodes > 0)
            QCoro::waitFor(db.maps().save(libraryMap(QStringLiteral("big"), shape.bigNodes, order++)));
        QCoro::waitFor(db.close());
        ActiveMasterKey::clear();
        keepForAnOutsideDriver();
    }

    void use() const {
        setDataDirectoryLookup([path = folder.path()] { return path; });
    }

    static LibraryFolder& of(const LibraryShape& shape) {
        static std::map<std::tuple<int, int, int, int, int>, std::unique_ptr<LibraryFolder>> made;
        std::unique_ptr<LibraryFolder>& folder = made[shape.key()];
        if (!folder)
            folder = std::make_unique<LibraryFolder>(shape);
        folder->use();
        return *folder;
    }

    QTemporaryDir folder;
    LibraryShape shape;

private:
    // With IDEALOOM_BENCH_KEEP_LIBRARY naming a folder, the data folder is copied into a folder of
    // its shape there ("others49-nodes1000-big0", "-shape1" after it for a shape other than the
    // generated sheet), for bench/outside_driver.py to open in the real program.
    void keepForAnOutsideDriver() const {
        const QString keep = qEnvironmentVariable("IDEALOOM_BENCH_KEEP_LIBRARY");
        if (keep.isEmpty())
            return;
        const QString name =
            QStringLiteral("others%1-nodes%2-big%3")
                .arg(shape.others)
                .arg(shape.openedNodes)
                .arg(shape.bigNodes) +
            (shape.shape == Shape::bushy ? QString() : QStringLiteral("-shape%1").arg(int(shape.shape)));
        QDir(keep).mkpath(name);
        for (const QString& file : QDir(folder.path()).entryList(QDir::Files))
            QFile::copy(folder.filePath(file), QDir(keep).filePath(name + u'/' + file));
    }
};

// Calls `seen` before every paint of a widget of type W anywhere in the program.
template <typename W>
class PaintWatch : public QObject {
public:
    explicit PaintWatch(std::function<void(W*)> seen) : seen_(std::move(seen)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~PaintWatch() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            if (auto* widget = qobject_cast<W*>(watched))
                seen_(widget);
        }
        return false;
    }

private:
    std::function<void(W*)> seen_;
};

// Posts `input`, runs the loop until a paint of a W after which `shows` holds, and a quarter
// second on.
template <typename W>
bench::Answer answerOf(const std::function<void()>& input, const std::function<bool(W*)>& shows,
                       int limitMs) {
    bench::AnswerLoop loop;
    QObject afterPaints;  // the checks queued behind paints go with it
    PaintWatch<W> watch([&](W* widget) {
        // Asked when the loop answers after the paint: what that paint showed.
        QMetaObject::invokeMethod(
            &afterPaints,
            [&, painted = QPointer<W>(widget)] {
                if (!loop.frameSeen() && painted && shows(painted))
                    loop.frameShown();
            },
            Qt::QueuedConnection);
    });
    loop.run(input, limitMs);
    loop.closeLastSpan();
    return {loop.toFrameMs, loop.longestStallMs, loop.longestBusyMs};
}

// What the user waits for from a click on a card: the first frame that shows the map, and then
// until the map has settled (no frame and no new layout of the canvas for half a second: the
// relayouts that painted sizes cause, the rest of a layout made in slices), with the longest
// stall and the busiest turn of the event loop over the whole span.
struct OpenAnswer {
    double toFrameMs = -1;
    double toSettledMs = -1;
    double longestStallMs = 0;
    double longestBusyMs = 0;
};

OpenAnswer openAnswerOf(const std::function<void()>& input, const std::function<MindMapCanvas*()>& canvasOf,
                        int limitMs) {
    constexpr qint64 quietNs = 500'000'000;
    OpenAnswer answer;
    QEventLoop loop;
    qint64 lastChange = 0;
    int lastLayouts = -1;
    bench::TurnWatch turns([&](double) {
        if (answer.toFrameMs < 0)
            return;
        const qint64 now = turns.elapsedNs();
        MindMapCanvas* canvas = canvasOf();
        const int layouts = canvas ? canvas->layoutCount() : -1;
        if (layouts != lastLayouts) {
            lastLayouts = layouts;
            lastChange = now;
        }
        if (now - lastChange >= quietNs) {
            answer.toSettledMs = double(lastChange) / 1e6;
            loop.quit();
        }
    });
    PaintWatch<MindMapCanvas> watch([&](MindMapCanvas* canvas) {
        if (answer.toFrameMs >= 0) {
            lastChange = turns.elapsedNs();
            return;
        }
        // Queued behind the paint: whether that frame showed the map, when the loop answers after it.
        QPointer<MindMapCanvas> painted(canvas);
        QMetaObject::invokeMethod(
            &loop,
            [&, painted] {
                if (answer.toFrameMs >= 0 || !painted || !painted->isShowingMap())
                    return;
                answer.toFrameMs = turns.elapsedMs();
                lastChange = turns.elapsedNs();
            },
            Qt::QueuedConnection);
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    turns.start();
    input();
    loop.exec();
    turns.closeSpan();
    answer.longestStallMs = turns.longestStallMs;
    answer.longestBusyMs = turns.longestBusyMs;
    return answer;
}

// A press and a release at the widget's centre, as the window system delivers a click.
void postClick(QWidget* widget) {
    const QPointF centre = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(centre);
    QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonPress, centre, global,
                                                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonRelease, centre, global,
                                                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

bool showsItsMap(MindMapCanvas* canvas) {
    return canvas->isShowingMap();
}

// The program's root view in a shown window over the library's folder, locked at first.
class LibraryWindow {
public:
    explicit LibraryWindow(LibraryFolder& library) : library_(library) {
        platform::StateScope::global().reset();
        ActiveMasterKey::clear();
        // The lookup lives in the scope: set again after the reset.
        library_.use();
        platform::OverlayHost::setAnimationsEnabled(false);
        platform::ThemeController::setAnimationsEnabled(false);
        window_ = std::make_unique<QWidget>();
        window_->resize(kLibraryWindow);
        root_ = new App(nullptr, window_.get());
        root_->resize(kLibraryWindow);
        window_->show();
        bench::runLoopUntil(
            [] { return encryptionSessionProvider().value().phase != EncryptionPhase::loading; }, 20'000);
    }

    ~LibraryWindow() {
        window_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        platform::StateScope::global().reset();
        ActiveMasterKey::clear();
        QCoreApplication::processEvents();
    }

    bool locked() const { return encryptionSessionProvider().value().phase == EncryptionPhase::needsUnlock; }

    // Unlocked outside any timing, with every card listed and the position migration done.
    bool unlockAndSettle() {
        const int runsBefore = layout_migration_testing::runsFinished();
        if (QCoro::waitFor(encryptionSessionProvider().unlock(kLibraryPassphrase, std::nullopt, false)) !=
            UnlockStatus::success)
            return false;
        return bench::runLoopUntil([&] { return listShown(); }, 60'000) &&
               bench::runLoopUntil([&] { return layout_migration_testing::runsFinished() > runsBefore; },
                                   120'000);
    }

    bool listShown() const { return bench::libraryCardsShown(*window_); }

    MapCard* card(const QString& mapId) const {
        return window_->findChild<MapCard*>(QStringLiteral("map_card_") + mapId);
    }

    QLineEdit* passphraseField() const {
        auto* field = window_->findChild<QLineEdit*>(QStringLiteral("credential_passphrase"));
        return field && field->isVisible() ? field : nullptr;
    }

    MapViewScreen* mapScreen() const { return window_->findChild<MapViewScreen*>(); }

    // Back to the library, and the opened map forgotten, as before its first opening.
    void leaveMap() {
        if (MapViewScreen* screen = mapScreen()) {
            if (platform::Navigator* navigator = platform::Navigator::of(screen))
                navigator->pop();
        }
        bench::runLoopFor(50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        platform::StateScope& scope = platform::StateScope::global();
        scope.forget(mapDataProvider);
        scope.forget(aiBadgedNodeIdsProvider);
        scope.forget(paintedNodeSizesProvider);
        malloc_trim(0);
        bench::runLoopFor(50);
    }

    QWidget* window() const { return window_.get(); }

private:
    LibraryFolder& library_;
    std::unique_ptr<QWidget> window_;
    App* root_ = nullptr;
};

// A click on the card of a map in the library, to the first frame of the map screen that shows
// the map, with nothing of the map loaded before (each run leaves the map and forgets it), and on
// until the map has settled. The iteration time is the span to the first frame; settled_ms the
// span to the settled map; longest_stall_ms and longest_busy_ms cover the whole span; peak_MB is
// the largest resident size of the process meanwhile. Args: maps in the library besides the one
// opened (of 1,000 nodes each), the opened map's nodes, the nodes of one more map in the library
// (0: none), and the opened map's shape (Shape).
void BM_OpenMapFromLibrary(benchmark::State& state) {
    LibraryFolder& library = LibraryFolder::of({.others = int(state.range(0)),
                                                .openedNodes = int(state.range(1)),
                                                .bigNodes = int(state.range(2)),
                                                .shape = Shape(state.range(3))});
    LibraryWindow shown(library);
    if (!shown.locked() || !shown.unlockAndSettle()) {
        state.SkipWithError("the library did not open");
        return;
    }
    std::vector<OpenAnswer> answers;
    double peak = 0;
    for (auto _ : state) {
        MapCard* card = shown.card(kOpenedMap);
        if (!card || !card->isVisible()) {
            state.SkipWithError("the opened map has no card");
            return;
        }
        bench_memory::resetPeakMemory();
        const OpenAnswer a = openAnswerOf([card] { postClick(card); },
                                          [&shown]() -> MindMapCanvas* {
                                              MapViewScreen* screen = shown.mapScreen();
                                              return screen ? screen->canvas() : nullptr;
                                          },
                                          120'000);
        if (a.toFrameMs < 0 || a.toSettledMs < 0) {
            state.SkipWithError(a.toFrameMs < 0 ? "no frame showed the map" : "the map did not settle");
            return;
        }
        state.SetIterationTime(a.toFrameMs / 1e3);
        peak = std::max(peak, bench_memory::statusMegabytes("VmHWM"));
        answers.push_back(a);
        shown.leaveMap();
    }
    double frame = 0, settled = 0, stall = 0, busy = 0;
    for (const OpenAnswer& a : answers) {
        frame += a.toFrameMs;
        settled += a.toSettledMs;
        stall = std::max(stall, a.longestStallMs);
        busy = std::max(busy, a.longestBusyMs);
    }
    const auto runs = double(std::max<std::size_t>(1, answers.size()));
    state.counters["to_frame_ms"] = frame / runs;
    state.counters["settled_ms"] = settled / runs;
    state.counters["longest_stall_ms"] = stall;
    state.counters["longest_busy_ms"] = busy;
    state.counters["peak_MB"] = peak;
    // The spread over the runs: the first run of a process makes the map screen's widgets anew.
    const auto spread = [&](const char* name, double OpenAnswer::*field) {
        std::vector<double> values;
        for (const OpenAnswer& a : answers) values.push_back(a.*field);
        if (values.empty())
            return;
        std::sort(values.begin(), values.end());
        state.counters[std::string(name) + "_min"] = values.front();
        state.counters[std::string(name) + "_med"] = values[values.size() / 2];
        state.counters[std::string(name) + "_max"] = values.back();
    };
    spread("to_frame", &OpenAnswer::toFrameMs);
    spread("busy", &OpenAnswer::longestBusyMs);
}
BENCHMARK(BM_OpenMapFromLibrary)
    ->ArgNames({"others", "nodes", "big", "shape"})
    ->Args({0, 1000, 0, 0})
    ->Args({49, 1000, 0, 0})
    ->Args({200, 1000, 100000, 0})
    ->Args({0, 100000, 0, 0})
    ->Args({0, 300000, 0, 0})
    ->Args({0, 200001, 0, int(Shape::rootFanOut)})
    ->Args({0, 30000, 0, int(Shape::wideNode)})
    ->Args({0, 1000, 0, int(Shape::longText)})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Enter in the unlock screen's passphrase field to the first frame of the library with its map
// cards: the key derivation, the trial opening, the list of maps and the cards. Each run locks
// again first (untimed). Args: maps of 1,000 nodes, and the nodes of one more map (0: none).
void BM_UnlockEnterToLibraryFrame(benchmark::State& state) {
    LibraryFolder& library =
        LibraryFolder::of({.others = int(state.range(0)) - 1, .bigNodes = int(state.range(1))});
    LibraryWindow shown(library);
    if (!shown.locked()) {
        state.SkipWithError("the unlock screen did not show");
        return;
    }
    std::vector<bench::Answer> answers;
    for (auto _ : state) {
        QLineEdit* field = nullptr;
        bench::runLoopUntil([&] { return (field = shown.passphraseField()) != nullptr; }, 10'000);
        if (!field) {
            state.SkipWithError("no passphrase field");
            return;
        }
        field->setText(kLibraryPassphrase);
        const bench::Answer a = answerOf<MapCard>(
            [field] {
                QCoreApplication::postEvent(field,
                                            new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
                QCoreApplication::postEvent(
                    field, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier));
            },
            [&](MapCard*) { return shown.listShown(); }, 60'000);
        if (a.toFrameMs < 0) {
            state.SkipWithError("no frame showed the library");
            return;
        }
        state.SetIterationTime(a.toFrameMs / 1e3);
        answers.push_back(a);
        // The migration and the other work of the unlock end before the next lock.
        bench::runLoopFor(1000);
        QCoro::waitFor(encryptionSessionProvider().lock());
        bench::runLoopUntil([&] { return shown.locked(); }, 10'000);
        bench::runLoopFor(100);
    }
    bench::reportAnswers(state, answers);
}
BENCHMARK(BM_UnlockEnterToLibraryFrame)
    ->ArgNames({"maps", "big"})
    ->Args({1, 0})
    ->Args({50, 0})
    ->Args({201, 100000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// A Control+wheel notch on the open map, the notches zooming in and out by turns about the
// window's centre between the scale the map opened at and 1.8 times it: the time to the frame
// that shows the new scale, and the busiest turn of the event loop from the notch to a quarter
// second after that frame. The iteration time is the busiest turn (longest_stall_ms, with the
// thread's own processor time in it as longest_busy_ms). Args: the map's nodes and its shape (Shape).
void BM_ZoomStepInWindow(benchmark::State& state) {
    LibraryFolder& library =
        LibraryFolder::of({.openedNodes = int(state.range(0)), .shape = Shape(state.range(1))});
    LibraryWindow shown(library);
    if (!shown.locked() || !shown.unlockAndSettle()) {
        state.SkipWithError("the library did not open");
        return;
    }
    MapCard* card = shown.card(kOpenedMap);
    if (!card) {
        state.SkipWithError("the map has no card");
        return;
    }
    const bench::Answer opened = answerOf<MindMapCanvas>([card] { postClick(card); }, showsItsMap, 60'000);
    MapViewScreen* screen = shown.mapScreen();
    MindMapCanvas* canvas = screen ? screen->canvas() : nullptr;
    if (opened.toFrameMs < 0 || !canvas) {
        state.SkipWithError("the map did not open");
        return;
    }
    bench::runLoopFor(500);
    std::vector<bench::Answer> answers;
    int notch = -120;
    for (auto _ : state) {
        const double before = canvas->scale();
        const QPointF at(canvas->width() / 2.0, canvas->height() / 2.0);
        const bench::Answer a = answerOf<MindMapCanvas>(
            [&] {
                QCoreApplication::postEvent(
                    canvas, new QWheelEvent(at, canvas->mapToGlobal(at), QPoint(), QPoint(0, notch),
                                            Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false));
            },
            [&](MindMapCanvas* painted) {
                return painted == canvas && canvas->scale() != before && canvas->isShowingMap();
            },
            10'000);
        if (a.toFrameMs < 0) {
            state.SkipWithError("no frame showed the zoom");
            return;
        }
        state.SetIterationTime(a.longestStallMs / 1e3);
        answers.push_back(a);
        notch = -notch;
    }
    bench::reportAnswers(state, answers);
}
BENCHMARK(BM_ZoomStepInWindow)
    ->ArgNames({"nodes", "shape"})
    ->Args({1000, 0})
    ->Args({100000, 0})
    ->Args({200001, int(Shape::rootFanOut)})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace
}  // namespace idealoom
