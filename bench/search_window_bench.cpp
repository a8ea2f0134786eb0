#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "core/storage/embedding_store.h"
#include "document/map_state.h"
#include "features/embeddings/embeddings.h"
#include "features/map_view/canvas/mindmap_canvas.h"
#include "features/map_view/map_view_screen.h"
#include "features/map_view/search/semantic_search_bar.h"
#include "loopback_server.h"
#include "map_screen_window.h"
#include "platform/state/state_scope.h"
#include "reload_store.h"
#include "thread_clock.h"

namespace idealoom {
namespace {

using bench::runLoopFor;
using bench::runLoopUntil;
using bench_sheet::ReloadStore;

// What the user meets after Enter in the search field: the first frame (whose status line must
// read "Preparing…" unless it shows the outcome already), the frame of the results, and the longest time in
// between (and a tenth of a second after) in which the event loop did not answer, with the most processor
// time the thread spent in one such span.
struct SearchAnswer {
    double toFrameMs = -1;
    bool firstFrameSaysPreparing = false;
    double toResultsMs = -1;
    double longestStallMs = 0;
    double longestBusyMs = 0;
};

// The map screen of the store's map in a shown window, as the library opens it, with the
// settings file read from the store's folder as the program reads it.
class SearchWindow : public QObject {
public:
    explicit SearchWindow(ReloadStore& store) : shown_(store) {
        // The work queued after the first frames: centring, painted sizes.
        if (shown_.opened())
            runLoopFor(300);
    }

    bool opened() const { return shown_.opened() && field(); }
    MindMapCanvas* canvas() const { return shown_.canvas(); }
    QLineEdit* field() const {
        return shown_.window()->findChild<QLineEdit*>(QStringLiteral("search_query_field"));
    }
    SemanticSearchBar* bar() const { return shown_.window()->findChild<SemanticSearchBar*>(); }

    SemanticSearchNotifier& search() {
        return semanticSearchProvider(QStringLiteral("map-1"), canvas()->currentSheetId());
    }

    // The query is in the field already (typed or pasted); Enter is posted as the window system
    // delivers it, and the loop runs until a frame shows the outcome (at most 60 s).
    SearchAnswer enter(const QString& query) {
        QLineEdit* line = field();
        line->setFocus();
        line->setText(query);
        runLoopFor(50);
        SearchAnswer answer;
        QEventLoop loop;
        bench::TurnWatch turns;
        // Queued behind the paint: what counts is when the loop answers after the frame.
        const auto afterPaint = [&](double& at, bool quit) {
            QMetaObject::invokeMethod(
                &loop,
                [&at, &turns, &loop, quit] {
                    at = turns.elapsedMs();
                    if (quit)
                        QTimer::singleShot(100, &loop, &QEventLoop::quit);
                },
                Qt::QueuedConnection);
        };
        bool frameSeen = false;
        bool resultsSeen = false;
        onPaint_ = [&](QObject* painted) {
            if (!frameSeen) {
                frameSeen = true;
                const SemanticSearchState& now = search().value();
                const bool ended = now.query == query && !now.isSearching && !now.isBackfilling;
                answer.firstFrameSaysPreparing =
                    ended || bar()->statusText().startsWith(QStringLiteral("Preparing"));
                afterPaint(answer.toFrameMs, false);
            }
            const SemanticSearchState& state = search().value();
            if (!resultsSeen && painted == canvas() && state.query == query && !state.isSearching &&
                !state.isBackfilling && (state.hasResults() || state.statusMessage || state.errorMessage)) {
                resultsSeen = true;
                afterPaint(answer.toResultsMs, true);
            }
        };
        // Every widget's paint: the first one after Enter is the first frame.
        QCoreApplication::instance()->installEventFilter(this);
        QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
        turns.start();
        QCoreApplication::postEvent(line, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
        QCoreApplication::postEvent(line, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier));
        loop.exec();
        turns.closeSpan();
        answer.longestStallMs = turns.longestStallMs;
        answer.longestBusyMs = turns.longestBusyMs;
        QCoreApplication::instance()->removeEventFilter(this);
        onPaint_ = nullptr;
        return answer;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && onPaint_ && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == shown_.window())
            onPaint_(watched);
        return false;
    }

private:
    bench::MapScreenWindow shown_;
    std::function<void(QObject*)> onPaint_;
};

// A query of about `chars` characters, as a paste of a long passage gives.
QString longQuery(int chars) {
    static const QString words =
        QStringLiteral("budget review of the vendor contracts for the coming quarter ");
    QString text;
    while (text.size() < chars) text += words;
    text.truncate(chars);
    return text;
}

void reportSearch(benchmark::State& state, const std::vector<SearchAnswer>& answers) {
    if (answers.empty())
        return;
    double frame = 0;
    double results = 0;
    double stall = 0;
    double busy = 0;
    bool preparing = true;
    for (const SearchAnswer& a : answers) {
        frame = std::max(frame, a.toFrameMs);
        results += a.toResultsMs;
        stall = std::max(stall, a.longestStallMs);
        busy = std::max(busy, a.longestBusyMs);
        preparing = preparing && a.firstFrameSaysPreparing;
    }
    state.counters["to_frame_ms"] = frame;
    state.counters["first_frame_preparing"] = preparing ? 1 : 0;
    state.counters["to_results_ms"] = results / double(answers.size());
    state.counters["longest_stall_ms"] = stall;
    state.counters["longest_busy_ms"] = busy;
}

// Runs one timed search; false (with the benchmark skipped) when no frame showed its outcome.
bool timedSearch(benchmark::State& state, SearchWindow& window, const QString& query,
                 std::vector<SearchAnswer>& answers) {
    const SearchAnswer a = window.enter(query);
    if (a.toResultsMs < 0 || a.toFrameMs < 0) {
        state.SkipWithError("no frame showed the search's outcome within 60 s");
        return false;
    }
    state.SetIterationTime(a.toResultsMs / 1e3);
    answers.push_back(a);
    return true;
}

// The first search on a sheet whose nodes have no vectors yet: Enter on a short query, in the
// real window, to the frame of the results; every iteration starts from an unindexed sheet.
// Counters: Enter to the first frame (to_frame_ms, the largest; it must read "Preparing…") and
// the longest event-loop stall of the whole search. Args: nodes, and whether the view shows the
// whole sheet (Ctrl+Shift+0: drawn through the far-zoom layer) or its root at 100 %.
void BM_FirstSearchInWindow(benchmark::State& state) {
    const int count = int(state.range(0));
    ReloadStore store(count, true);
    SearchWindow window(store);
    if (!window.opened()) {
        state.SkipWithError("the map did not open");
        return;
    }
    if (state.range(1) != 0) {
        window.canvas()->fitSheetToView();
        runLoopFor(300);
    }
    std::vector<SearchAnswer> answers;
    for (auto _ : state) {
        state.PauseTiming();
        QCoro::waitFor(store.db->embeddings().clearAll());
        window.search().clearQuery();
        runLoopFor(50);
        state.ResumeTiming();
        if (!timedSearch(state, window, QStringLiteral("vendor budget"), answers))
            return;
    }
    reportSearch(state, answers);
}
BENCHMARK(BM_FirstSearchInWindow)
    ->ArgNames({"nodes", "fitted"})
    ->ArgsProduct({{1000, 10000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Enter on a long pasted query, in the real window, to the frame of the results; counters as
// above. Args: nodes, the query's characters, and whether the sheet is indexed already (else each
// iteration starts from an unindexed sheet).
void BM_LongQueryInWindow(benchmark::State& state) {
    ReloadStore store(int(state.range(0)), true);
    SearchWindow window(store);
    if (!window.opened()) {
        state.SkipWithError("the map did not open");
        return;
    }
    const bool indexed = state.range(2) != 0;
    if (indexed)
        QCoro::waitFor(window.search().updateQuery(QStringLiteral("index")));
    const QString query = longQuery(int(state.range(1)));
    std::vector<SearchAnswer> answers;
    for (auto _ : state) {
        state.PauseTiming();
        if (!indexed)
            QCoro::waitFor(store.db->embeddings().clearAll());
        window.search().clearQuery();
        runLoopFor(50);
        state.ResumeTiming();
        if (!timedSearch(state, window, query, answers))
            return;
    }
    reportSearch(state, answers);
}
BENCHMARK(BM_LongQueryInWindow)
    ->ArgNames({"nodes", "chars", "indexed"})
    ->Args({1000, 1000, 1})
    ->Args({10000, 1000, 1})
    ->Args({10000, 10000, 1})
    ->Args({10000, 10000, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace idealoom
