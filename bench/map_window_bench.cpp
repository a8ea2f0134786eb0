#include <benchmark/benchmark.h>

#include <malloc.h>
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTcpSocket>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "ai/session/ai_settings_provider.h"
#include "core/storage/app_database.h"
#include "core/storage/sql_row.h"
#include "document/commands/batch_command.h"
#include "document/commands/command_stack_provider.h"
#include "document/commands/node_box_reflow.h"
#include "document/commands/reflow_group_command.h"
#include "document/map_state.h"
#include "features/map_view/canvas/mindmap_canvas.h"
#include "features/map_view/map_view_screen.h"
#include "loopback_server.h"
#include "map_screen_window.h"
#include "platform/state/state_scope.h"
#include "process_memory.h"
#include "reload_store.h"
#include "thread_clock.h"

namespace idealoom {
namespace {

using bench_sheet::ReloadStore;

using bench::Answer;
using bench::reportAnswers;
using bench::runLoopFor;

// The map screen of the store's map in a shown window, as the program opens it from the library;
// inputs are posted as the window system delivers them, and their answer timed.
class MapWindow : public QObject {
public:
    explicit MapWindow(ReloadStore& store) : shown_(store) {
        // The work queued after the first frames: centring, painted sizes.
        if (shown_.opened())
            runLoopFor(500);
    }

    // The map's canvas placed its root within the bound.
    bool opened() const { return shown_.opened(); }
    MindMapCanvas* canvas() const { return shown_.canvas(); }
    QWidget* window() const { return shown_.window(); }

    // Posts the input and runs the loop until `shown` holds at a paint of the canvas, the loop
    // has answered after that paint, and a quarter second more has passed (at most 60 s).
    Answer answer(const std::function<void()>& input, const std::function<bool()>& shown) {
        bench::AnswerLoop loop;
        paintsToFrame_ = 0;
        paintSeen_ = [&] {
            if (loop.frameSeen())
                return;
            ++paintsToFrame_;
            if (shown())
                loop.frameShown();
        };
        canvas()->installEventFilter(this);
        loop.run(input, 60'000);
        loop.closeLastSpan();
        canvas()->removeEventFilter(this);
        paintSeen_ = nullptr;
        return Answer{loop.toFrameMs, loop.longestStallMs, loop.longestBusyMs};
    }

    // The canvas's paints in the last answer, the one that showed the outcome included: a paint
    // before it drew the state the input left behind, and took its milliseconds from the span.
    int paintsToFrame() const { return paintsToFrame_; }

    // Runs `input` from the event dispatcher, as the window system's input comes: not inside a
    // run of posted events, where a paint asked for before it (the typed text's) would come
    // ahead of what the input posts.
    void deliverAsInput(std::function<void()> input) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(0);
        QObject::connect(timer, &QTimer::timeout, this, [timer, input = std::move(input)] {
            input();
            timer->deleteLater();
        });
        timer->start();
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
    bench::MapScreenWindow shown_;
    std::function<void()> paintSeen_;
    int paintsToFrame_ = 0;
};

// The longest time the event loop did not answer, and the most processor time of one such span,
// from now until `done` holds (at most `limitMs`); false when it did not.
struct Watched {
    bool done = false;
    double ms = 0;
    double longestStallMs = 0;
    double longestBusyMs = 0;
    double secondBusyMs = 0;
};

Watched watchLoopUntil(const std::function<bool()>& done, int limitMs) {
    Watched watched;
    QEventLoop loop;
    bench::TurnWatch turns([&](double) {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    turns.start();
    if (!done())
        loop.exec();
    watched.done = done();
    watched.ms = turns.elapsedMs();
    watched.longestStallMs = turns.longestStallMs;
    watched.longestBusyMs = turns.longestBusyMs;
    watched.secondBusyMs = turns.secondBusyMs;
    return watched;
}

bool nodeFolded(MindMapCanvas* canvas, const QString& id) {
    for (const MindMapNode& node : canvas->sheetNodes()) {
        if (node.id() == id)
            return node.collapsed();
    }
    return false;
}

// Space on a selected node of an open map with stored positions, in the real window: from the
// key event to the loop's answer after the first frame of the folded (or unfolded) map. The
// iteration time is that span. Args: nodes; whether the timed key unfolds (after an untimed
// fold) or folds; and which node: 0 the root (its children keep their places), 1 a child of the
// root (an eighth of the sheet below it; the root's children are placed anew around it).
void BM_FoldRootInWindow(benchmark::State& state) {
    ReloadStore store(int(state.range(0)), true);
    const bool unfold = state.range(1) != 0;
    MapWindow window(store);
    MindMapCanvas* canvas = window.canvas();
    if (!window.opened()) {
        state.SkipWithError("the map did not open");
        return;
    }
    const QString target = bench_sheet::nodeId(int(state.range(2)));
    canvas->setSelectedNodeId(target);
    runLoopFor(100);
    const auto press = [&](bool folded) {
        const Answer a = window.answer([&] { window.postKey(canvas, Qt::Key_Space, QStringLiteral(" ")); },
                                       [&] { return nodeFolded(canvas, target) == folded; });
        // The next key waits for the positions of this one: its placement reads them.
        watchLoopUntil([&] { return !store.db->nodes().hasQueuedPositions(); }, 120'000);
        return a;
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
    ->ArgNames({"nodes", "unfold", "which"})
    ->ArgsProduct({{10000, 100000}, {0, 1}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The re-placements of the last command pushed on the map's history: a node content command's
// reflow, or the reflows of a batch.
std::vector<const ReflowGroupCommand*> lastReflows(const QString& mapId) {
    std::vector<const ReflowGroupCommand*> reflows;
    const std::shared_ptr<EditorCommand> top = commandStackProvider(mapId).undoTop();
    std::vector<const EditorCommand*> steps{top.get()};
    if (const auto* batch = dynamic_cast<const BatchCommand*>(top.get())) {
        steps.clear();
        for (const auto& step : *batch->commands()) steps.push_back(step.get());
    }
    for (const EditorCommand* step : steps) {
        if (const auto* reflow = dynamic_cast<const ReflowGroupCommand*>(step))
            reflows.push_back(reflow);
        else if (const auto* boxed = dynamic_cast<const NodeBoxReflow*>(step); boxed && boxed->heldReflow())
            reflows.push_back(boxed->heldReflow().get());
    }
    return reflows;
}

// The last node a placement moved, and its new place (none when it moved nothing).
using LastMoved = std::optional<std::pair<QString, NodePosition>>;

using DecodedMoves = std::vector<std::pair<const ReflowGroupCommand*, LastMoved>>;

LastMoved lastMovedBy(const ReflowGroupCommand& reflow) {
    if (reflow.changes().empty())
        return std::nullopt;
    NodePositions after = reflow.changes().after();
    return after.empty() ? LastMoved() : LastMoved(std::move(after.back()));
}

// Whether the canvas draws the nodes of the last command's re-placements at their new places:
// every placement came back, and the last node each one moved is drawn where it put it. Each
// placement's changes are decoded once, into `decoded`.
bool drawnAtTheirNewPlaces(MindMapCanvas* canvas, const std::vector<const ReflowGroupCommand*>& reflows,
                           DecodedMoves& decoded) {
    const std::optional<QPointF> root = canvas->nodeCentre(canvas->rootNodeId());
    for (const ReflowGroupCommand* reflow : reflows) {
        if (reflow->placing())
            return false;
        auto known = std::find_if(decoded.begin(), decoded.end(),
                                  [&](const auto& entry) { return entry.first == reflow; });
        if (known == decoded.end()) {
            decoded.emplace_back(reflow, lastMovedBy(*reflow));
            known = decoded.end() - 1;
        }
        if (!known->second)
            continue;
        const auto& [id, place] = *known->second;
        const std::optional<QPointF> centre = canvas->nodeCentre(id);
        if (!root || !centre || !place.x || !place.y)
            return false;
        const QPointF drawn = *centre - *root;
        if (std::abs(drawn.x() - *place.x) > 0.01 || std::abs(drawn.y() - *place.y) > 0.01)
            return false;
    }
    return true;
}

// The time from an input until a paint that drew the last command's re-placed nodes at their new
// places, asked at every paint of the canvas from the input on. What the placements moved is
// decoded on a worker as soon as they are done: decoding a whole sheet's positions at a paint
// added 25 ms to the very turns being measured.
class PlacedWatch : public QObject {
public:
    PlacedWatch(MindMapCanvas* canvas, QString mapId) : canvas_(canvas), mapId_(std::move(mapId)) {
        canvas_->installEventFilter(this);
        poll_.setInterval(5);
        QObject::connect(&poll_, &QTimer::timeout, this, [this] { decodeOncePlaced(); });
    }
    ~PlacedWatch() override { canvas_->removeEventFilter(this); }

    void inputSent() {
        clock_.start();
        placedMs_ = -1;
        watching_ = true;
        before_ = commandStackProvider(mapId_).undoTop();
        decoded_.clear();
        decoding_ = {};
        poll_.start();
    }
    double placedMs() const { return placedMs_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (decoding_.isValid() && watched == canvas_ && event->type() == QEvent::Paint) {
            decoded_ = decoding_.result();
            decoding_ = {};
        }
        // Until the input's command is on the history, the one before it is what is drawn.
        if (watching_ && watched == canvas_ && event->type() == QEvent::Paint &&
            commandStackProvider(mapId_).undoTop() != before_ &&
            drawnAtTheirNewPlaces(canvas_, lastReflows(mapId_), decoded_)) {
            placedMs_ = double(clock_.nsecsElapsed()) / 1e6;
            watching_ = false;
        }
        return false;
    }

private:
    void decodeOncePlaced() {
        if (!watching_ || commandStackProvider(mapId_).undoTop() == before_) {
            if (!watching_)
                poll_.stop();
            return;
        }
        const std::vector<const ReflowGroupCommand*> reflows = lastReflows(mapId_);
        if (std::any_of(reflows.begin(), reflows.end(), [](const auto* reflow) { return reflow->placing(); }))
            return;
        poll_.stop();
        decoding_ = QtConcurrent::run([reflows] {
            DecodedMoves decoded;
            for (const ReflowGroupCommand* reflow : reflows)
                decoded.emplace_back(reflow, lastMovedBy(*reflow));
            return decoded;
        });
    }

    MindMapCanvas* canvas_;
    QString mapId_;
    QTimer poll_;
    QFuture<DecodedMoves> decoding_;
    QElapsedTimer clock_;
    double placedMs_ = -1;
    bool watching_ = false;
    std::shared_ptr<EditorCommand> before_;
    DecodedMoves decoded_;
};

// What follows a command that re-placed nodes: the frame that draws them at their new places, then
// the storing of their positions, with the longest stall and busiest turn of each (and, for the
// frame, the busiest turn but one: the map lands in one turn and the canvas lays it out in the next).
struct ReflowAftermath {
    double toPlaced = 0;
    double placedStall = 0;
    double placedBusy = 0;
    double placedSecondBusy = 0;
    double storing = 0;
    double stall = 0;
    double busy = 0;

    // False, with the run's error set, when either did not come in time.
    bool follow(benchmark::State& state, const PlacedWatch& placed, AppDatabase& db) {
        if (placed.placedMs() < 0) {
            const Watched moved = watchLoopUntil([&] { return placed.placedMs() >= 0; }, 60'000);
            if (!moved.done) {
                state.SkipWithError("no frame showed the nodes at their new places");
                return false;
            }
            placedStall = std::max(placedStall, moved.longestStallMs);
            placedBusy = std::max(placedBusy, moved.longestBusyMs);
            placedSecondBusy = std::max(placedSecondBusy, moved.secondBusyMs);
        }
        toPlaced += placed.placedMs();
        const Watched stored = watchLoopUntil([&] { return !db.nodes().hasQueuedPositions(); }, 120'000);
        if (!stored.done) {
            state.SkipWithError("the positions were not stored within 120 s");
            return false;
        }
        storing = std::max(storing, stored.ms);
        stall = std::max(stall, stored.longestStallMs);
        busy = std::max(busy, stored.longestBusyMs);
        return true;
    }

    void report(benchmark::State& state, std::size_t commands) const {
        if (commands > 0)
            state.counters["to_placed_ms"] = toPlaced / double(commands);
        state.counters["placed_stall_ms"] = placedStall;
        state.counters["placed_busy_ms"] = placedBusy;
        state.counters["placed_second_busy_ms"] = placedSecondBusy;
        state.counters["storing_ms"] = storing;
        state.counters["storing_stall_ms"] = stall;
        state.counters["storing_busy_ms"] = busy;
    }
};

// The resident size once freed memory went back to the system, in MB.
double residentAfterTrim() {
    malloc_trim(0);
    return bench_memory::statusMegabytes("VmRSS");
}

// A rename whose box changes, in the real window: F2 on a selected node, a new text (short and
// long by turns, so that every rename changes the box), then Enter in the dialog's field. The
// iteration time is from Enter to the loop's answer after the first frame that shows the new
// text; then until a frame draws the moved nodes at their new places (`to_placed_ms`, from the
// Enter, with the stall and busiest turn after the first answer), and then the loop is followed
// until the moved nodes' positions are stored. Counters: the longest stall and busiest turn over
// these spans, how long the storing took, the canvas's paints up to the frame (`paints_to_frame`,
// the mean) and the resident size each rename kept (the growth from the first rename to the
// last, per rename). Args: nodes,
// and which node: 0 a leaf, 1 a child of the root (an eighth of the sheet below it), 2 the root
// (its children's group is the whole sheet).
void BM_RenameInWindow(benchmark::State& state) {
    const int count = int(state.range(0));
    ReloadStore store(count, true);
    MapWindow window(store);
    MindMapCanvas* canvas = window.canvas();
    if (!window.opened()) {
        state.SkipWithError("the map did not open");
        return;
    }
    const int which = int(state.range(1));
    const QString target = bench_sheet::nodeId(which == 0 ? count - 1 : which == 1 ? 1 : 0);
    canvas->centerOnNode(target);
    canvas->setSelectedNodeId(target);
    runLoopFor(100);
    PlacedWatch placed(canvas, canvas->sheetNodes().front().mapId());
    ReflowAftermath aftermath;
    std::vector<Answer> answers;
    std::vector<double> resident;
    double paints = 0;
    int round = 0;
    for (auto _ : state) {
        const QString text = round % 2
                                 ? QStringLiteral("R%1").arg(round)
                                 : QStringLiteral("A much longer name for this node, round %1").arg(round);
        ++round;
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
        // The user sees what was typed before pressing Enter.
        runLoopFor(50);
        const Answer a = window.answer(
            [&] {
                placed.inputSent();
                window.deliverAsInput([field] {
                    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
                    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier,
                                      QStringLiteral("\r"));
                    QCoreApplication::sendEvent(field, &press);
                    QCoreApplication::sendEvent(field, &release);
                });
            },
            [&] {
                // Asked at every paint: the selected node through the canvas's index, since a walk
                // over the sheet here would add its milliseconds to the turns being measured.
                const std::optional<MindMapNode> node = canvas->selectedNode();
                return node && node->id() == target && node->text() == text;
            });
        if (a.toFrameMs < 0) {
            state.SkipWithError("no frame showed the rename");
            return;
        }
        state.SetIterationTime(a.toFrameMs / 1e3);
        answers.push_back(a);
        paints += window.paintsToFrame();
        if (!aftermath.follow(state, placed, *store.db))
            return;
        runLoopFor(100);
        resident.push_back(residentAfterTrim());
    }
    reportAnswers(state, answers);
    aftermath.report(state, answers.size());
    if (!answers.empty())
        state.counters["paints_to_frame"] = paints / double(answers.size());
    if (resident.size() > 1)
        state.counters["kept_mb_per_rename"] =
            (resident.back() - resident.front()) / double(resident.size() - 1);
}
BENCHMARK(BM_RenameInWindow)
    ->ArgNames({"nodes", "which"})
    ->ArgsProduct({{10000, 100000}, {0, 1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// A model runtime on 127.0.0.1 that knows one model with a long context and answers every chat
// with `reply`, as Ollama streams it.
class BatchRuntime {
public:
    explicit BatchRuntime(QString reply)
        : reply_(std::move(reply)),
          server_([this](QTcpSocket* socket, const QByteArray& request) { answer(socket, request); }) {}

    QString baseUrl() const { return server_.origin(); }

private:
    static void send(QTcpSocket* socket, const QByteArray& status, const QByteArray& type,
                     const QByteArray& body) {
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }
    static QByteArray chatLine(const QString& content, bool done) {
        QJsonObject line{{"model", "bench-model"},
                         {"created_at", "2024-01-01T00:00:00Z"},
                         {"message", QJsonObject{{"role", "assistant"}, {"content", content}}},
                         {"done", done}};
        if (done)
            line.insert("done_reason", "stop");
        return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    }
    void answer(QTcpSocket* socket, const QByteArray& request) const {
        const QByteArray line = request.left(request.indexOf("\r\n"));
        if (line.startsWith("GET /api/tags"))
            return send(socket, "200 OK", "application/json",
                        R"({"models":[{"name":"bench-model","model":"bench-model","size":1}]})");
        if (line.startsWith("GET /v1/models"))
            return send(socket, "200 OK", "application/json",
                        R"({"object":"list","data":[{"id":"bench-model","object":"model"}]})");
        if (line.startsWith("GET /api/ps"))
            return send(socket, "200 OK", "application/json", R"({"models":[]})");
        // The prompt holds the whole sheet, some 250,000 tokens at 10,000 nodes: more than a model
        // that names no context length is given.
        if (line.startsWith("POST /api/show"))
            return send(socket, "200 OK", "application/json",
                        R"({"model_info":{"general.architecture":"bench","bench.context_length":1048576}})");
        if (line.startsWith("POST /api/chat")) {
            QByteArray body;
            constexpr qsizetype piece = 4096;
            for (qsizetype at = 0; at < reply_.size(); at += piece)
                body += chatLine(reply_.mid(at, piece), false);
            body += chatLine(QString(), true);
            return send(socket, "200 OK", "application/x-ndjson", body);
        }
        send(socket, "404 Not Found", "application/json", R"({"error":"not found"})");
    }

    QString reply_;
    bench::LoopbackServer server_;
};

// A model's reply of `count` map edits over the generated sheet: children added, nodes renamed,
// notes appended and links set, spread over the whole sheet.
QString batchReply(int count, int sheetNodes) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> anyNode(1, sheetNodes - 1);
    QStringList edits;
    for (int i = 0; i < count; ++i) {
        const QString node = bench_sheet::nodeId(anyNode(random));
        QJsonObject edit;
        switch (i % 5) {
            case 0:
            case 1:
                edit = {{"action", "addChild"},
                        {"parentId", node},
                        {"text", QStringLiteral("AI idea %1").arg(i)}};
                break;
            case 2:
                edit = {{"action", "renameNode"},
                        {"nodeId", node},
                        {"text", QStringLiteral("Renamed by AI %1").arg(i)}};
                break;
            case 3:
                edit = {{"action", "appendNote"},
                        {"nodeId", node},
                        {"text", QStringLiteral("A note from the AI, %1").arg(i)}};
                break;
            default:
                edit = {{"action", "setLink"},
                        {"nodeId", node},
                        {"url", QStringLiteral("https://example.org/%1").arg(i)}};
        }
        edits.append(QString::fromUtf8(QJsonDocument(edit).toJson(QJsonDocument::Compact)));
    }
    return QStringLiteral("```json\n{\"mapEdits\":[") + edits.join(u',') + QStringLiteral("]}\n```");
}

// The node rows of the generated sheet in the file: what the canvas shows once a reload landed.
std::size_t storedSheetNodes(AppDatabase& db) {
    const std::vector<SqlRow> rows = bench::awaitWithin(
        db.customSelect(QStringLiteral("SELECT COUNT(*) FROM nodes WHERE sheet_id = 'sheet-1'")), 60'000,
        "the count of the sheet's rows");
    return rows.empty() ? 0 : std::size_t(rows.front().at(0).toInteger());
}

QWidget* shownWidget(QWidget* window, const QString& name) {
    QWidget* widget = window->findChild<QWidget*>(name);
    return widget && widget->isVisible() ? widget : nullptr;
}

// An AI batch of many edits applied in the real window: "Extend map with AI" from the app bar, the
// loopback runtime's reply read, then the dialog's Apply. The iteration time is from the click on
// Apply to the loop's answer after the first frame that shows the review banner; then until a
// frame draws the re-placed nodes at their new places (`to_placed_ms`, from the click); then the
// loop is followed until the batch's positions are stored, and the banner's Undo takes the batch back
// (timed the same way, to the frame without the banner); then the app bar's Redo puts it back
// (timed to the first frame with its nodes), and an untimed Undo takes it back again, so that every
// iteration applies to the same map. Counters: the longest stall and busiest turn of the apply and
// of the storing, the undo's and the redo's time to their frame and longest stall. Args: edits, on
// a map of 10,000 nodes.
void BM_ApplyAiBatchInWindow(benchmark::State& state) {
    constexpr int nodes = 10000;
    const int count = int(state.range(0));
    ReloadStore store(nodes, true);
    BatchRuntime runtime(batchReply(count, nodes));
    MapWindow window(store);
    MindMapCanvas* canvas = window.canvas();
    if (!canvas) {
        state.SkipWithError("the map did not open");
        return;
    }
    platform::StateScope& scope = platform::StateScope::global();
    scope.overrideWith(aiSettingsProvider,
                       std::make_unique<AiSettingsNotifier>(
                           scope, AiSettings::initial().copyWith({.baseUrl = runtime.baseUrl(),
                                                                  .model = QStringLiteral("bench-model"),
                                                                  .loaded = true,
                                                                  .providerId = QStringLiteral("ollama")})));
    PlacedWatch placed(canvas, canvas->sheetNodes().front().mapId());
    ReflowAftermath aftermath;
    std::vector<Answer> applied;
    std::vector<Answer> undone;
    std::vector<Answer> redone;
    const auto written = [&] { return !store.db->nodes().hasQueuedPositions(); };
    for (auto _ : state) {
        const std::size_t nodesBefore = canvas->sheetNodes().size();
        auto* button = window.window()->findChild<QToolButton*>(QStringLiteral("btn_map_ai"));
        QAction* extend = nullptr;
        for (QAction* action : button && button->menu() ? button->menu()->actions() : QList<QAction*>()) {
            if (action->objectName() == QLatin1String("map_ai_extend"))
                extend = action;
        }
        if (!extend) {
            state.SkipWithError("no \"Extend map with AI\" entry");
            return;
        }
        extend->trigger();
        QAbstractButton* apply = nullptr;
        const bool ready = bench::runLoopUntil(
            [&] {
                apply = qobject_cast<QAbstractButton*>(
                    shownWidget(window.window(), QStringLiteral("extend_apply")));
                return apply && apply->isEnabled() && apply->text().startsWith(QLatin1String("Apply "));
            },
            120'000);
        if (!ready) {
            // What the dialog shows instead says why.
            QStringList shown;
            if (QWidget* sheet = shownWidget(window.window(), QStringLiteral("extend_sheet"))) {
                for (QLabel* label : sheet->findChildren<QLabel*>()) {
                    if (label->isVisible() && !label->text().isEmpty())
                        shown.append(label->text());
                }
            } else {
                shown.append(QStringLiteral("no dialog"));
            }
            const QByteArray error = "the reply was not ready to apply within 120 s: " +
                                     shown.join(QStringLiteral(" | ")).toUtf8();
            state.SkipWithError(error.constData());
            return;
        }
        const Answer a = window.answer(
            [&] {
                placed.inputSent();
                QMetaObject::invokeMethod(apply, &QAbstractButton::click, Qt::QueuedConnection);
            },
            [&] { return shownWidget(window.window(), QStringLiteral("ai_changes_banner")) != nullptr; });
        if (a.toFrameMs < 0) {
            state.SkipWithError("no frame showed the applied batch");
            return;
        }
        state.SetIterationTime(a.toFrameMs / 1e3);
        applied.push_back(a);
        if (!aftermath.follow(state, placed, *store.db))
            return;
        // The banner's frame, and the nodes' new places, may come before the canvas has the
        // reloaded rows of a long batch: the count the redo is told by comes from the file, and
        // the canvas is given the time to show it first.
        const std::size_t nodesWithBatch = storedSheetNodes(*store.db);
        if (!watchLoopUntil([&] { return canvas->sheetNodes().size() == nodesWithBatch; }, 60'000).done) {
            state.SkipWithError("the canvas did not show the rows of the applied batch");
            return;
        }
        QWidget* undo = shownWidget(window.window(), QStringLiteral("ai_changes_undo"));
        if (!undo) {
            state.SkipWithError("no Undo on the banner");
            return;
        }
        const Answer u = window.answer(
            [&] {
                QMetaObject::invokeMethod(qobject_cast<QAbstractButton*>(undo), &QAbstractButton::click,
                                          Qt::QueuedConnection);
            },
            [&] { return shownWidget(window.window(), QStringLiteral("ai_changes_banner")) == nullptr; });
        if (u.toFrameMs < 0) {
            state.SkipWithError("no frame showed the batch undone");
            return;
        }
        undone.push_back(u);
        watchLoopUntil(written, 120'000);
        runLoopFor(100);
        auto* redo = qobject_cast<QAbstractButton*>(shownWidget(window.window(), QStringLiteral("btn_redo")));
        auto* undoAgain =
            qobject_cast<QAbstractButton*>(shownWidget(window.window(), QStringLiteral("btn_undo")));
        if (!redo || !redo->isEnabled() || !undoAgain) {
            state.SkipWithError("no Redo in the app bar after the undo");
            return;
        }
        const Answer r = window.answer(
            [&] { QMetaObject::invokeMethod(redo, &QAbstractButton::click, Qt::QueuedConnection); },
            [&] { return canvas->sheetNodes().size() == nodesWithBatch; });
        if (r.toFrameMs < 0) {
            state.SkipWithError("no frame showed the batch redone");
            return;
        }
        redone.push_back(r);
        watchLoopUntil(written, 120'000);
        undoAgain->click();
        if (!watchLoopUntil([&] { return written() && canvas->sheetNodes().size() == nodesBefore; }, 120'000)
                 .done) {
            state.SkipWithError("the batch was not undone again");
            return;
        }
        runLoopFor(100);
    }
    reportAnswers(state, applied);
    aftermath.report(state, applied.size());
    double undoMs = 0;
    double undoStall = 0;
    for (const Answer& u : undone) {
        undoMs += u.toFrameMs;
        undoStall = std::max(undoStall, u.longestStallMs);
    }
    if (!undone.empty()) {
        state.counters["undo_to_frame_ms"] = undoMs / double(undone.size());
        state.counters["undo_stall_ms"] = undoStall;
    }
    double redoMs = 0;
    double redoStall = 0;
    for (const Answer& r : redone) {
        redoMs += r.toFrameMs;
        redoStall = std::max(redoStall, r.longestStallMs);
    }
    if (!redone.empty()) {
        state.counters["redo_to_frame_ms"] = redoMs / double(redone.size());
        state.counters["redo_stall_ms"] = redoStall;
    }
}
BENCHMARK(BM_ApplyAiBatchInWindow)
    ->ArgName("edits")
    ->Arg(200)
    ->Arg(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace idealoom
