/*
 * Drives the search bar and its embedding details sheet as real widgets in a window and checks
 * what they show and which callbacks they fire. The bar has two inputs that the tests feed
 * separately: the search state through setState, and the index run through a shared
 * EmbeddingTaskNotifier, which the sheet follows as well. Callbacks only record into a Calls
 * object, so a click changes no search state unless the test pushes a new one. Tests of the
 * sheet's refresh rate put a ManualClock in place before the sheet opens and advance it by hand.
 * The later suites build the sheet alone against a fixed time, or take light and dark pictures and
 * check that the sheet fits its window.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <optional>

#include "features/embeddings/embedding_task_notifier.h"
#include "features/map_view/search/detail_row.h"
#include "features/map_view/search/embedding_details_sheet.h"
#include "features/map_view/search/semantic_search_bar.h"
#include "platform/async/clock_timer.h"
#include "platform/theme/color_scheme.h"
#include "widgets/dialog_chrome_style.h"
#include "widgets/dialog_chrome_window_fixture.h"

namespace idealoom {
namespace {

// What the bar's callbacks were asked to do.
struct Calls {
    QStringList submitted;
    int clears = 0;
    int previous = 0;
    int next = 0;
    int cancels = 0;

    // The initializers are positional: submit, clear, previous, next, cancel. Each lambda holds a
    // pointer to this object, so it has to stay in place while a bar can still call back; a copy
    // of Calls would not receive the counts.
    SemanticSearchBar::Callbacks callbacks() {
        return {[this](const QString& text) { submitted.append(text); }, [this] { ++clears; }, [this] { ++previous; },
                [this] { ++next; }, [this] { ++cancels; }};
    }
};

// Makes ids n0, n1 and so on. The current index is zero-based while the counter is one-based:
// index 0 of 4 reads "1/4", and no index with 3 results reads "0/3".
SemanticSearchState resultsState(int count, std::optional<int> current) {
    SemanticSearchState state;
    state.query = QStringLiteral("idea");
    for (int i = 0; i < count; ++i)
        state.resultNodeIds.append(QStringLiteral("n%1").arg(i));
    state.currentIndex = current;
    return state;
}

// Only the search's half of a run in progress. The tests pair it with indexTwelveOfForty, which
// puts the task at the same 12 of 40, so that bar and task agree on 30%.
SemanticSearchState indexingState() {
    SemanticSearchState state;
    state.query = QStringLiteral("idea");
    state.isSearching = true;
    state.isBackfilling = true;
    state.processedNodes = 12;
    state.totalNodes = 40;
    state.statusMessage = QStringLiteral("Indexing nodes 12/40 (30%)");
    return state;
}

class SearchBarTest : public testing::PanelWindowFixture {
protected:
    // The Qt parent owns the returned bar, so tests must not delete it. Without a parent argument
    // it goes straight into the fixture's window. Settling before returning lets the layout
    // finish, so that geometry can be read and clicks land.
    SemanticSearchBar* makeBar(Calls& given, QWidget* parent = nullptr) {
        auto* bar = new SemanticSearchBar(given.callbacks(), task, parent ? parent : window.get());
        bar->show();
        settle();
        return bar;
    }
    // Searches the whole subtree and gives null unless a descendant has both this object name and
    // the type T. The QWidget default is enough for checks of visibility, enabled state and
    // tooltips.
    template <typename T = QWidget>
    T* in(QWidget* bar, const char* name) const {
        return bar->findChild<T*>(QLatin1String(name));
    }
    // The start time is changed last and on a copy of the current value, because set replaces the
    // whole state and the counts reported before must survive.
    void indexTwelveOfForty() {
        task.reportStart(40);
        task.reportProgress(12, 40);
        // Started 42 seconds ago, so that the sheet has a remaining time to show.
        EmbeddingTaskState started = task.value();
        // 42 seconds for 12 nodes leaves 28 nodes at the same pace, about 42 * 28 / 12 = 98
        // seconds to go.
        started.startedAt =
            LocalDateTime::fromMSecsSinceEpoch(LocalDateTime::now().toMSecsSinceEpoch() - 42'000);
        task.set(started);
    }
    // The end of the details sheet's refresh interval.
    static void nextRefresh(platform::ManualClock& clock) {
        // Advancing the clock makes the refresh due; settling then lets the widgets lay themselves
        // out. A report made within the interval is not expected in the rows before this.
        clock.advance(std::chrono::milliseconds(1000 / EmbeddingDetailsSheet::refreshesPerSecond));
        settle();
    }
    QString rowValue(const char* row) const {
        auto* sheet = find("embedding_details_sheet");
        auto* found = sheet ? sheet->findChild<DetailRow*>(QLatin1String(row)) : nullptr;
        return found && found->isVisibleTo(sheet) ? found->valueText() : QStringLiteral("<none>");
    }

    // Each test runs on a fresh fixture object, so the task starts out idle and the counts at
    // zero.
    EmbeddingTaskNotifier task;
    Calls calls;
};

// No state is pushed here, so this pins down what the constructor alone sets up: the arrows keep
// their place but are disabled, while the clear button, counter and status row are hidden.
TEST_F(SearchBarTest, EmptyBarShowsTheFieldAndDisabledArrowsOnly) {
    SemanticSearchBar* bar = makeBar(calls);
    auto* field = in<QLineEdit>(bar, "search_query_field");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholderText(), "Search nodes");
    EXPECT_EQ(in<QLabel>(bar, "search_query_hint")->text(), "Press Enter to search");
    EXPECT_FALSE(in(bar, "search_clear")->isVisible());
    EXPECT_FALSE(in(bar, "search_counter")->isVisible());
    EXPECT_TRUE(in(bar, "search_previous")->isVisible());
    EXPECT_FALSE(in(bar, "search_previous")->isEnabled());
    EXPECT_FALSE(in(bar, "search_next")->isEnabled());
    EXPECT_FALSE(in(bar, "search_status_row")->isVisible());
    EXPECT_EQ(in(bar, "search_previous")->toolTip(), "Previous result");
    EXPECT_EQ(in(bar, "search_next")->toolTip(), "Next result");
}

TEST_F(SearchBarTest, EnterSubmitsTheWholeTextAndClearShowsOnlyWithAQuery) {
    SemanticSearchBar* bar = makeBar(calls);
    auto* field = in<QLineEdit>(bar, "search_query_field");
    field->setFocus();
    // The spaces at both ends are deliberate: the bar must hand over the text untrimmed.
    QTest::keyClicks(field, QStringLiteral("  big idea "));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(calls.submitted, QStringList({"  big idea "}));

    SemanticSearchState blank;
    // A query of spaces alone counts as no query for the clear button, whereas "idea" with zero
    // results does show it.
    blank.query = QStringLiteral("   ");
    bar->setState(blank);
    EXPECT_FALSE(in(bar, "search_clear")->isVisible());
    bar->setState(resultsState(0, std::nullopt));
    EXPECT_TRUE(in(bar, "search_clear")->isVisible());
    EXPECT_EQ(in(bar, "search_clear")->toolTip(), "Clear query");
    clickOn(in(bar, "search_clear"));
    EXPECT_EQ(calls.clears, 1);
    // The clear callback only counts here, so the empty text shows that the bar empties its field
    // itself instead of waiting for a new state.
    EXPECT_EQ(bar->queryText(), QString());
}

TEST_F(SearchBarTest, ResultsWithoutSelectionCountZeroAndKeepTheArrowsOn) {
    SemanticSearchBar* bar = makeBar(calls);
    bar->setState(resultsState(3, std::nullopt));
    auto* counter = in<QLabel>(bar, "search_counter");
    EXPECT_TRUE(counter->isVisible());
    EXPECT_EQ(counter->text(), "0/3");
    // One click forward and two back give different counts, so swapped callbacks would be noticed.
    // The arrows must work without a current result, since that is how a user gets to the first
    // one.
    clickOn(in(bar, "search_next"));
    clickOn(in(bar, "search_previous"));
    clickOn(in(bar, "search_previous"));
    EXPECT_EQ(calls.next, 1);
    EXPECT_EQ(calls.previous, 2);
}

TEST_F(SearchBarTest, SecondRowGoesOnceTheResultsArrive) {
    SemanticSearchBar* bar = makeBar(calls);
    indexTwelveOfForty();
    bar->setState(indexingState());
    EXPECT_TRUE(in(bar, "search_status_row")->isVisible());
    // Taken while the second row is shown, to compare with the height once the row has gone.
    const int busyHeight = bar->height();

    task.reportRanking();
    task.reportDone();
    SemanticSearchState done = resultsState(4, 0);
    // The finished run keeps its message, but only a busy bar or the search's own lines need the row.
    bar->setState(done);
    // The bar's new height is only reliable after the layout has run, so this has to come before
    // the comparison with the busy height.
    settle();
    EXPECT_FALSE(in(bar, "search_status_row")->isVisible());
    EXPECT_EQ(in<QLabel>(bar, "search_counter")->text(), "1/4");
    EXPECT_LT(bar->height(), busyHeight);
}

TEST_F(SearchBarTest, IndexingShowsDeterminateProgressTheTaskMessageAndCancel) {
    SemanticSearchBar* bar = makeBar(calls);
    indexTwelveOfForty();
    bar->setState(indexingState());
    auto* progress = in<QProgressBar>(bar, "search_progress");
    EXPECT_TRUE(progress->isVisible());
    EXPECT_GT(progress->maximum(), 0);
    // The bar's scale is left open: with a maximum of 1000, for instance, the value would have to
    // be 300. Multiplying before dividing matters, because 12 / 40 on its own is 0 in integers.
    EXPECT_EQ(progress->value(), progress->maximum() * 12 / 40);
    EXPECT_EQ(bar->statusText(), "Indexing nodes 12/40 (30%)");
    EXPECT_TRUE(in(bar, "search_details")->isVisible());
    ASSERT_TRUE(in(bar, "search_cancel")->isVisible());
    clickOn(in(bar, "search_cancel"));
    EXPECT_EQ(calls.cancels, 1);
}

// The task stays idle and only the search state says that something is going on. That is enough
// for the progress and the cancel button, but there is no index run yet for the details button to
// open.
TEST_F(SearchBarTest, SearchingBeforeAnyIndexRunShowsIndeterminateProgress) {
    SemanticSearchBar* bar = makeBar(calls);
    SemanticSearchState state;
    state.query = QStringLiteral("idea");
    state.isSearching = true;
    state.statusMessage = QStringLiteral("Preparing semantic index (local-hash-384)...");
    bar->setState(state);
    auto* progress = in<QProgressBar>(bar, "search_progress");
    EXPECT_TRUE(progress->isVisible());
    // A QProgressBar whose minimum and maximum are both 0 draws Qt's moving busy indicator instead
    // of a share.
    EXPECT_EQ(progress->maximum(), 0);
    EXPECT_EQ(bar->statusText(), "Preparing semantic index (local-hash-384)...");
    EXPECT_FALSE(in(bar, "search_details")->isVisible());
    EXPECT_TRUE(in(bar, "search_cancel")->isVisible());
}

TEST_F(SearchBarTest, ErrorLineIsShownInTheErrorColourWithoutProgress) {
    SemanticSearchBar* bar = makeBar(calls);
    SemanticSearchState state;
    state.query = QStringLiteral("idea");
    state.errorMessage = QStringLiteral("Semantic search failed: Embedding model failed to load: all-minilm-l6-v2");
    bar->setState(state);
    EXPECT_TRUE(in(bar, "search_status_row")->isVisible());
    EXPECT_FALSE(in(bar, "search_progress")->isVisible());
    auto* status = in<QLabel>(bar, "search_status_text");
    EXPECT_EQ(status->text(), *state.errorMessage);
    // The expected colour is looked up for the label itself, so the check holds for whichever
    // theme the window has.
    EXPECT_EQ(status->palette().color(QPalette::WindowText), chromeScheme(status).error);
}

TEST_F(SearchBarTest, RankingShowsDetailsButNoCancelAndTheSheetOffersNoCancel) {
    SemanticSearchBar* bar = makeBar(calls);
    task.reportStart(3);
    task.reportProgress(3, 3);
    task.reportRanking();
    SemanticSearchState state;
    state.query = QStringLiteral("idea");
    state.statusMessage = QStringLiteral("Ranking results...");
    bar->setState(state);
    EXPECT_TRUE(in(bar, "search_progress")->isVisible());
    EXPECT_TRUE(in(bar, "search_details")->isVisible());
    EXPECT_FALSE(in(bar, "search_cancel")->isVisible());
    // The search state spells this with three dots and the expected text has a single ellipsis
    // character, so the line must come from the task. With an idle task the bar shows the state's
    // own message instead, dots unchanged.
    EXPECT_EQ(bar->statusText(), "Ranking results…");

    clickOn(in(bar, "search_details"));
    auto* sheet = find("embedding_details_sheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<DetailRow*>("detail_row_phase")->valueText(), "Ranking");
    EXPECT_FALSE(sheet->findChild<QWidget*>("embedding_details_cancel")->isVisible());
}

TEST_F(SearchBarTest, DetailsSheetFollowsTheTaskWhileOpenAndCloses) {
    platform::ManualClock clock;
    SemanticSearchBar* bar = makeBar(calls);
    indexTwelveOfForty();
    bar->setState(indexingState());
    clickOn(in(bar, "search_details"));
    auto* sheet = find("embedding_details_sheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(find<QLabel>("embedding_details_title")->text(), "Embedding progress");
    EXPECT_EQ(rowValue("detail_row_phase"), "Indexing");
    EXPECT_EQ(rowValue("detail_row_progress"), "12/40 nodes (30%)");
    EXPECT_EQ(rowValue("detail_row_status"), "Indexing nodes 12/40 (30%)");
    EXPECT_EQ(rowValue("detail_row_error"), "<none>");
    EXPECT_TRUE(find("embedding_details_cancel")->isVisible());

    // From here on only the task changes. The bar's search state stays at 12 of 40, so the new
    // figures show that the sheet reads the task.
    task.reportProgress(13, 40);
    nextRefresh(clock);
    // 13 / 40 is 32.5%, which is rounded up to 33.
    EXPECT_EQ(rowValue("detail_row_progress"), "13/40 nodes (33%)");
    task.reportError(QStringLiteral("disk full"));
    nextRefresh(clock);
    EXPECT_EQ(rowValue("detail_row_phase"), "Error");
    EXPECT_EQ(rowValue("detail_row_error"), "disk full");
    EXPECT_FALSE(find("embedding_details_cancel")->isVisible());

    click("embedding_details_close");
    EXPECT_EQ(find("embedding_details_sheet"), nullptr);
    // Closing the sheet only hides the details; the run must go on, so no cancel may have been
    // recorded.
    EXPECT_EQ(calls.cancels, 0);
}

// The run reports every node and gives the event loop a turn only now and then: the sheet's rows
// show at every refresh, not only once the run has ended.
TEST_F(SearchBarTest, DetailsSheetRowsStayShownWhileTheRunReports) {
    platform::ManualClock clock;
    SemanticSearchBar* bar = makeBar(calls);
    indexTwelveOfForty();
    bar->setState(indexingState());
    clickOn(in(bar, "search_details"));
    auto* sheet = find("embedding_details_sheet");
    ASSERT_NE(sheet, nullptr);
    for (int processed = 13; processed <= 20; ++processed) {
        task.reportProgress(processed, 40);
        // The clock is advanced without settling, unlike in nextRefresh. The rows must therefore
        // be visible straight after a refresh, with no turn of the event loop to show them;
        // calling nextRefresh here would let a sheet pass that shows its rebuilt rows late.
        clock.advance(std::chrono::milliseconds(1000 / EmbeddingDetailsSheet::refreshesPerSecond));
        for (const char* row : {"detail_row_phase", "detail_row_progress", "detail_row_elapsed",
                                "detail_row_remaining", "detail_row_status"}) {
            auto* found = sheet->findChild<DetailRow*>(QLatin1String(row));
            ASSERT_NE(found, nullptr) << row;
            EXPECT_TRUE(found->isVisible()) << row << " after " << processed;
        }
        EXPECT_TRUE(find("embedding_details_progress")->isVisible());
        EXPECT_TRUE(find("embedding_details_cancel")->isVisible());
    }
    EXPECT_EQ(rowValue("detail_row_progress"), "20/40 nodes (50%)");
    EXPECT_EQ(rowValue("detail_row_status"), "Indexing nodes 20/40 (50%)");
}

// A thousand reports a millisecond apart: the sheet shows a few of them a second, and the last
// one at the end of its interval.
TEST_F(SearchBarTest, DetailsSheetRefreshesAtMostAFewTimesASecond) {
    platform::ManualClock clock;
    SemanticSearchBar* bar = makeBar(calls);
    task.reportStart(1000);
    bar->setState(indexingState());
    clickOn(in(bar, "search_details"));
    ASSERT_NE(find("embedding_details_sheet"), nullptr);
    QStringList shown;
    for (int processed = 1; processed <= 1000; ++processed) {
        task.reportProgress(processed, 1000);
        clock.advance(std::chrono::milliseconds(1));
        // Records a value only when it differs from the last one, so the list's length is the
        // number of distinct refreshes seen.
        if (shown.isEmpty() || shown.last() != rowValue("detail_row_progress"))
            shown << rowValue("detail_row_progress");
    }
    // The first report shows at once, and the 1000 ms of the loop then have room for one refresh
    // per interval. At a rate of 4, for example, that is at most 5 values.
    EXPECT_LE(shown.size(), 1 + EmbeddingDetailsSheet::refreshesPerSecond) << shown.join(u',').toStdString();
    EXPECT_EQ(shown.first(), "1/1000 nodes (0%)");
    // The last reports fell inside a running interval. Nothing reports after them, so the sheet
    // has to catch up by itself when the interval ends.
    nextRefresh(clock);
    EXPECT_EQ(rowValue("detail_row_progress"), "1000/1000 nodes (100%)");
    // Quiet again: the next change shows at once.
    clock.advance(std::chrono::seconds(1));
    // No clock step follows: after a quiet second the change must not wait for an interval.
    task.reportRanking();
    EXPECT_EQ(rowValue("detail_row_phase"), "Ranking");
}

TEST_F(SearchBarTest, CancelIndexingCancelsTheSearchOfTheBarThatOpenedTheSheet) {
    auto* column = new QWidget(window.get());
    column->setGeometry(0, 0, 800, 600);
    auto* layout = new QVBoxLayout(column);
    // A bar floats at the top of its parent, so each one gets an area of its own; in a common
    // parent they would cover each other and the clicks could hit the wrong bar.
    auto* areaA = new QWidget(column);
    auto* areaB = new QWidget(column);
    layout->addWidget(areaA);
    layout->addWidget(areaB);
    column->show();
    Calls callsA;
    Calls callsB;
    SemanticSearchBar* barA = makeBar(callsA, areaA);
    SemanticSearchBar* barB = makeBar(callsB, areaB);
    // The run on display is sheet B's.
    indexTwelveOfForty();
    barB->setState(indexingState());
    SemanticSearchState idleA;
    idleA.query = QStringLiteral("other");
    barA->setState(idleA);
    // Bar A has no search running, yet it offers the details because both bars share one task.
    ASSERT_TRUE(in(barA, "search_details")->isVisible());

    clickOn(in(barA, "search_details"));
    // The cancel has to go to the bar whose button opened the sheet, even though the state of bar
    // B is the one that says indexing. Cancelling also closes the sheet.
    click("embedding_details_cancel");
    EXPECT_EQ(callsA.cancels, 1);
    EXPECT_EQ(callsB.cancels, 0);
    EXPECT_EQ(find("embedding_details_sheet"), nullptr);
}

// The bar keeps 16 pixels free on either side and stops growing at 680, so the first half needs a
// window at least 680 + 32 = 712 wide. At 500 the margins decide and leave 468.
TEST_F(SearchBarTest, FloatsCentredAtTheTopAtMost680Wide) {
    SemanticSearchBar* bar = makeBar(calls);
    EXPECT_EQ(bar->geometry().top(), 16);
    EXPECT_EQ(bar->width(), 680);
    EXPECT_EQ(bar->geometry().left(), (window->width() - 680) / 2);
    window->resize(500, 400);
    settle();
    EXPECT_EQ(bar->geometry().left(), 16);
    EXPECT_EQ(bar->width(), 500 - 32);
}

// --- the details sheet's rows, computed at each rebuild ---

struct SheetRowsCase {
    // Becomes part of the test's name, so it must be unique and consist of letters, digits and
    // underscores.
    const char* name;
    // Empty means that the run has no start time, which hides both the elapsed and the remaining
    // row.
    std::optional<qint64> startedSecondsAgo;
    int processed;
    int total;
    const char* elapsed;
    const char* remaining;
};

class DetailsSheetRowsTest : public testing::PanelWindowFixture, public ::testing::WithParamInterface<SheetRowsCase> {};

// The sheet gets its time from the function passed in, which always returns the same instant, so
// the seconds cannot drift while the test runs. The state is set before the sheet is built, and
// the task is declared first so that it outlives the sheet.
TEST_P(DetailsSheetRowsTest, ElapsedAndRemainingFromTheClock) {
    const SheetRowsCase& c = GetParam();
    const LocalDateTime now = LocalDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    EmbeddingTaskNotifier task;
    EmbeddingTaskState state;
    state.phase = EmbeddingTaskPhase::indexing;
    state.processedNodes = c.processed;
    state.totalNodes = c.total;
    state.isRunning = true;
    if (c.startedSecondsAgo)
        state.startedAt = LocalDateTime::fromMSecsSinceEpoch(now.toMSecsSinceEpoch() - *c.startedSecondsAgo * 1000);
    task.set(state);
    EmbeddingDetailsSheet sheet([] {}, task, nullptr, [now] { return now; });
    auto value = [&sheet](const char* row) {
        auto* found = sheet.findChild<DetailRow*>(QLatin1String(row));
        // The sheet is never shown, so isVisible would be false for each row. isHidden tells
        // whether the row itself was hidden.
        return found && !found->isHidden() ? found->valueText() : QStringLiteral("<none>");
    };
    EXPECT_EQ(value("detail_row_elapsed"), QString::fromUtf8(c.elapsed));
    EXPECT_EQ(value("detail_row_remaining"), QString::fromUtf8(c.remaining));
    auto* progress = sheet.findChild<QWidget*>("embedding_details_progress");
    EXPECT_EQ(progress && !progress->isHidden(), c.total > 0);
}

// The remaining time is the elapsed time scaled by nodes left over nodes done. With 10 of 100
// done, 5 s gives 5 * 90 / 10 = 45 s, and 59 s gives 531 s, shown as about 9 minutes. With nothing
// processed there is no pace to project from, so the row stays hidden. The pair 59 and 60 covers
// the switch of the elapsed text to minutes.
INSTANTIATE_TEST_SUITE_P(
    Rows, DetailsSheetRowsTest,
    ::testing::Values(SheetRowsCase{"fifty_nine_seconds", 59, 10, 100, "59s", "~9m left"},
                      SheetRowsCase{"one_minute", 60, 10, 100, "1m 0s", "~9m left"},
                      SheetRowsCase{"ten_of_hundred_after_five", 5, 10, 100, "5s", "~45s left"},
                      SheetRowsCase{"nothing_processed", 42, 0, 100, "42s", "<none>"},
                      SheetRowsCase{"no_start", std::nullopt, 10, 100, "<none>", "<none>"},
                      SheetRowsCase{"no_total", 42, 0, 0, "42s", "<none>"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// --- the look ---

class SearchBarLookTest : public testing::PanelWindowFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(SearchBarLookTest, StatesAndDetailsSheet) {
    withTheme(GetParam());
    const QString suffix = GetParam() ? QStringLiteral("_dark") : QStringLiteral("_light");
    window->resize(760, 760);
    EmbeddingTaskNotifier idleTask;
    EmbeddingTaskNotifier runningTask;
    runningTask.reportStart(40);
    runningTask.reportProgress(12, 40);
    EmbeddingTaskState started = runningTask.value();
    started.startedAt = LocalDateTime::fromMSecsSinceEpoch(LocalDateTime::now().toMSecsSinceEpoch() - 42'000);
    runningTask.set(started);
    Calls calls;
    auto* column = new QWidget(window.get());
    column->setGeometry(window->rect());
    auto* layout = new QVBoxLayout(column);
    // The seven areas of 108 pixels take 756 of the window's 760, so there is no room for margins
    // or spacing. Another state in the list needs a taller window.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    SemanticSearchState error;
    error.query = QStringLiteral("quantum entanglement of ideas");
    error.errorMessage = QStringLiteral("Semantic search failed: Embedding model failed to load: all-minilm-l6-v2");
    SemanticSearchState noMatch;
    noMatch.query = QStringLiteral("violin");
    noMatch.statusMessage = QStringLiteral("No semantic matches");
    struct Shown {
        SemanticSearchState state;
        // A pointer, because the bars share two notifiers: one left idle, and one in mid-run for
        // the indexing bar.
        EmbeddingTaskNotifier* task;
        int foldedHits = 0;
    };
    // The order here is the order from top to bottom in the picture. The number after the task is
    // passed to setState as its second argument and is 0 where it is left out.
    const std::vector<Shown> states = {{SemanticSearchState{}, &idleTask},
                                       {indexingState(), &runningTask},
                                       {resultsState(7, 2), &idleTask},
                                       {resultsState(7, 2), &idleTask, 2},
                                       {resultsState(3, std::nullopt), &idleTask, 3},
                                       {noMatch, &idleTask},
                                       {error, &idleTask}};
    // Only indexingState sets isBackfilling, so this ends up as the one bar whose details button
    // is used below.
    SemanticSearchBar* indexing = nullptr;
    for (const auto& [state, task, foldedHits] : states) {
        auto* area = new QWidget(column);
        area->setFixedHeight(108);
        layout->addWidget(area);
        auto* bar = new SemanticSearchBar(calls.callbacks(), *task, area);
        bar->setState(state, foldedHits);
        if (!state.query.isEmpty())
            bar->setQueryText(state.query);
        if (state.isBackfilling)
            indexing = bar;
    }
    // The bars are not shown one by one; showing their common ancestor shows them too, and
    // settling lays them out before the picture is taken.
    column->show();
    settle();
    shoot(QStringLiteral("search_bar_states") + suffix);

    ASSERT_NE(indexing, nullptr);
    clickOn(indexing->findChild<QWidget*>("search_details"));
    ASSERT_NE(find("embedding_details_sheet"), nullptr);
    shoot(QStringLiteral("embedding_details_sheet") + suffix);
}

// The sheet as it is during a run in the program's window: every row shown and the whole sheet,
// its cancel button included, inside the window.
class DetailsSheetDuringARunTest : public SearchBarTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DetailsSheetDuringARunTest, FitsTheWindowWithEveryRow) {
    const bool dark = GetParam();
    withTheme(dark);
    window->resize(1280, 720);
    settle();
    platform::ManualClock clock;
    SemanticSearchBar* bar = makeBar(calls);
    indexTwelveOfForty();
    bar->setState(indexingState());
    clickOn(in(bar, "search_details"));
    // Several reports, each followed by a refresh, so that the sheet is measured after repeated
    // rebuilds and not just as it first opened.
    for (int processed = 13; processed <= 17; ++processed) {
        task.reportProgress(processed, 40);
        nextRefresh(clock);
    }
    auto* panel = find("bottom_sheet");
    ASSERT_NE(panel, nullptr);
    // The panel and its parts are both mapped to window coordinates, since their own positions are
    // relative to different parents and could not be compared.
    const QRect onWindow(panel->mapTo(window.get(), QPoint(0, 0)), panel->size());
    for (const char* name :
         {"detail_row_phase", "detail_row_progress", "detail_row_elapsed", "detail_row_remaining",
          "detail_row_status", "embedding_details_progress", "embedding_details_cancel"}) {
        QWidget* part = find(QLatin1String(name));
        ASSERT_NE(part, nullptr) << name;
        EXPECT_TRUE(part->isVisible()) << name;
        const QRect at(part->mapTo(window.get(), QPoint(0, 0)), part->size());
        // A widget counts as visible even when it is clipped or pushed out of the panel, so its
        // rectangle is checked as well.
        EXPECT_TRUE(onWindow.contains(at)) << name << " at " << at.y() << "+" << at.height()
                                           << " in the sheet at " << onWindow.y() << "+" << onWindow.height();
        // A part may be as low as its minimum size hint, or lower if its own maximum height is
        // below that hint, as a deliberately thin part would be. Anything less means the layout
        // ran out of room.
        EXPECT_GE(part->height(), std::min(part->minimumSizeHint().height(), part->maximumHeight()))
            << name << " is squeezed";
    }
    // 17 / 40 is 42.5%, rounded up to 43.
    EXPECT_EQ(rowValue("detail_row_progress"), "17/40 nodes (43%)");
    shootShowing(QStringLiteral("embedding_details_sheet_indexing_1280x720") + (dark ? "_dark" : "_light"),
                 panel, dark);
}

// Bool() supplies false and true, and the test passes the value on as the dark flag, so true has
// to be named "dark" for the test names to match the pictures.
INSTANTIATE_TEST_SUITE_P(Themes, DetailsSheetDuringARunTest, ::testing::Bool(),
                         [](const auto& caseInfo) { return caseInfo.param ? "dark" : "light"; });

INSTANTIATE_TEST_SUITE_P(Themes, SearchBarLookTest, ::testing::Bool(),
                         [](const auto& caseInfo) { return caseInfo.param ? "dark" : "light"; });

}  // namespace
}  // namespace idealoom
