#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "core/crypto/active_master_key.h"
#include "core/storage/database_holder.h"
#include "document/map_state.h"
#include "features/map_view/canvas/mindmap_canvas.h"
#include "features/map_view/map_view_screen.h"
#include "loopback_server.h"
#include "platform/state/state_scope.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay_host.h"
#include "reload_store.h"
#include "thread_clock.h"

namespace idealoom {
namespace {

using bench_sheet::ReloadStore;

using bench::runLoopFor;

// What the user waits for after one input: from the input's event to the moment the event loop
// answers after the first frame that shows its outcome, and the longest time in that span and
// the quarter second after it during which the loop did not answer at all. On a busy machine the
// system can hold the thread back too: the longest stall in the thread's own processor time
// tells the work of one turn of the loop from that.
struct Answer {
    double toFrameMs = -1;
    double longestStallMs = 0;
    double longestBusyMs = 0;
};

// The map screen of the store's map in a shown window, as the program opens it from the library;
// inputs are posted as the window system delivers them, and their answer timed.
class MapWindow : public QObject {
public:
    explicit MapWindow(ReloadStore& store) {
        platform::StateScope& global = platform::StateScope::global();
        // The reset forgets the held key with the rest of the session: set it again.
        const std::shared_ptr<MasterKey> key = ActiveMasterKey::current();
        global.reset();
        ActiveMasterKey::set(key);
        global.overrideWith(databaseProvider,
                            std::make_unique<DatabaseHolder>([db = store.db] { return db; }));
        platform::OverlayHost::setAnimationsEnabled(false);
        window_ = std::make_unique<QWidget>();
        window_->resize(1280, 720);
        auto* column = new QVBoxLayout(window_.get());
        column->setContentsMargins(0, 0, 0, 0);
        auto* stack = new QStackedWidget(window_.get());
        column->addWidget(stack);
        stack->addWidget(new QWidget);
        auto* navigator = new platform::Navigator(stack);
        platform::OverlayHost::install(window_.get());
        window_->show();
        screen_ = new MapViewScreen(QStringLiteral("map-1"), QStringLiteral("Benchmark"));
        navigator->push(screen_);
        opened_ = bench::runLoopUntil(
            [this] { return canvas() && canvas()->nodeCentre(QStringLiteral("n0")); }, 120'000);
        // The work queued after the first frames: centring, painted sizes.
        runLoopFor(500);
    }

    ~MapWindow() override {
        window_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        platform::StateScope::global().reset();
        QCoreApplication::processEvents();
    }

    // The map's canvas placed its root within the bound.
    bool opened() const { return opened_; }
    MindMapCanvas* canvas() const { return screen_ ? screen_->canvas() : nullptr; }
    QWidget* window() const { return window_.get(); }

    // Posts the input and runs the loop until `shown` holds at a paint of the canvas, the loop
    // has answered after that paint, and a quarter second more has passed (at most 60 s).
    Answer answer(const std::function<void()>& input, const std::function<bool()>& shown) {
        bench::AnswerLoop loop;
        paintSeen_ = [&] {
            if (!loop.frameSeen() && shown())
                loop.frameShown();
        };
        canvas()->installEventFilter(this);
        loop.run(input, 60'000);
        loop.closeLastSpan();
        canvas()->removeEventFilter(this);
        paintSeen_ = nullptr;
        return Answer{loop.toFrameMs, loop.longestStallMs, loop.longestBusyMs};
    }

    void postKey(QWidget* to, int key, const QString& text = QString()) {
        QCoreApplication::postEvent(to, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
        QCoreApplication::postEvent(to, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched == canvas() && paintSeen_)
            paintSeen_();
        return false;
    }

private:
    std::unique_ptr<QWidget> window_;
    MapViewScreen* screen_ = nullptr;
    bool opened_ = false;
    std::function<void()> paintSeen_;
};

bool rootFolded(MindMapCanvas* canvas) {
    for (const MindMapNode& node : canvas->sheetNodes()) {
        if (node.id() == canvas->rootNodeId())
            return node.collapsed();
    }
    return false;
}

void reportAnswers(benchmark::State& state, const std::vector<Answer>& answers) {
    if (answers.empty())
        return;
    double frame = 0;
    double stall = 0;
    double busy = 0;
    for (const Answer& a : answers) {
        frame += a.toFrameMs;
        stall = std::max(stall, a.longestStallMs);
        busy = std::max(busy, a.longestBusyMs);
    }
    state.counters["to_frame_ms"] = frame / double(answers.size());
    state.counters["longest_stall_ms"] = stall;
    state.counters["longest_busy_ms"] = busy;
}

// Space on the selected root of an open map with stored positions, in the real window: from the
// key event to the loop's answer after the first frame of the folded (or unfolded) map. The
// iteration time is that span. Args: nodes, and whether the timed key unfolds (after an untimed
// fold) or folds.
void BM_FoldRootInWindow(benchmark::State& state) {
    ReloadStore store(int(state.range(0)), true);
    const bool unfold = state.range(1) != 0;
    MapWindow window(store);
    MindMapCanvas* canvas = window.canvas();
    if (!window.opened()) {
        state.SkipWithError("the map did not open");
        return;
    }
    canvas->setSelectedNodeId(canvas->rootNodeId());
    runLoopFor(100);
    const auto press = [&](bool folded) {
        return window.answer([&] { window.postKey(canvas, Qt::Key_Space, QStringLiteral(" ")); },
                             [&] { return rootFolded(canvas) == folded; });
    };
    std::vector<Answer> answers;
    for (auto _ : state) {
        if (unfold)
            press(true);
        const Answer a = press(!unfold);
        if (!unfold)
            press(false);
        if (a.toFrameMs < 0) {
            state.SkipWithError("no frame showed the fold");
            return;
        }
        state.SetIterationTime(a.toFrameMs / 1e3);
        answers.push_back(a);
    }
    reportAnswers(state, answers);
}
BENCHMARK(BM_FoldRootInWindow)
    ->ArgNames({"nodes", "unfold"})
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// A rename in the real window: F2 on a selected leaf, a new text, then the dialog's save button;
// timed from the click to the loop's answer after the first frame of the renamed map. Args: nodes.
void BM_RenameInWindow(benchmark::State& state) {
    const int count = int(state.range(0));
    ReloadStore store(count, true);
    MapWindow window(store);
    MindMapCanvas* canvas = window.canvas();
    if (!window.opened()) {
        state.SkipWithError("the map did not open");
        return;
    }
    const QString leaf = bench_sheet::nodeId(count - 1);
    canvas->centerOnNode(leaf);
    canvas->setSelectedNodeId(leaf);
    runLoopFor(100);
    std::vector<Answer> answers;
    int round = 0;
    for (auto _ : state) {
        const QString text = QStringLiteral("Renamed %1").arg(round++);
        window.postKey(canvas, Qt::Key_F2);
        QWidget* field = nullptr;
        for (int i = 0; i < 400 && !field; ++i) {
            runLoopFor(5);
            field = window.window()->findChild<QWidget*>(QStringLiteral("edit_node_field"));
        }
        auto* save = window.window()->findChild<QAbstractButton*>(QStringLiteral("dialog_save"));
        if (!field || !save) {
            state.SkipWithError("the rename dialog did not open");
            return;
        }
        if (auto* plain = qobject_cast<QPlainTextEdit*>(field))
            plain->setPlainText(text);
        else if (auto* rich = qobject_cast<QTextEdit*>(field))
            rich->setPlainText(text);
        const Answer a = window.answer(
            [&] { QMetaObject::invokeMethod(save, &QAbstractButton::click, Qt::QueuedConnection); },
            [&] {
                // Asked at every paint: the selected leaf through the canvas's index, since a walk
                // over the sheet here would add its milliseconds to the turns being measured.
                const std::optional<MindMapNode> node = canvas->selectedNode();
                return node && node->id() == leaf && node->text() == text;
            });
        if (a.toFrameMs < 0) {
            state.SkipWithError("no frame showed the rename");
            return;
        }
        state.SetIterationTime(a.toFrameMs / 1e3);
        answers.push_back(a);
        runLoopFor(100);
    }
    reportAnswers(state, answers);
}
BENCHMARK(BM_RenameInWindow)
    ->ArgName("nodes")
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace idealoom
