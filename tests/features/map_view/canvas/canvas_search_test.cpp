/*
 * Types queries into the canvas's search bar and checks the ranking, the counter, the centred node
 * and the status row, with branches folded and unfolded. The fixture clears the stored vectors and
 * replaces the search provider with one tied to a fixed local model, so a search first indexes the
 * sheet and then ranks it. Searches run in steps on the event loop, so the helpers that start or
 * disturb one wait for it to end before anything is read. Folding goes through the command stack,
 * which makes it undoable.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

#include "document/commands/command_stack_provider.h"
#include "document/commands/node_content_commands.h"
#include "features/embeddings/embedding_task_notifier.h"
#include "features/embeddings/semantic_search_notifier.h"
#include "features/map_view/canvas/canvas_fixture.h"
#include "features/map_view/search/search_bar_texts.h"
#include "features/map_view/search/semantic_search_bar.h"

namespace idealoom {
namespace {

// The search bar on the canvas of a real map whose nodes have no vectors yet: the query is
// typed, the sheet indexed and ranked, and the results stepped through on the canvas.
class CanvasSearchTest : public testing::CanvasOnMapTest {
protected:
    void SetUp() override {
        CanvasOnMapTest::SetUp();
        // The rows exist only once the base fixture has seeded them, so the vectors are cleared
        // afterwards.
        finishNow(db->customStatement(QStringLiteral("UPDATE nodes SET embedding = NULL")));
    }

    // The hashing engine, as the default settings choose it, without reading a settings file.
    void prepareScope() override {
        // The factory below may be called long after this function returns. Guarded pointers turn
        // null if their object is destroyed, where plain ones would dangle.
        QPointer<DatabaseHolder> databases(&databaseProvider.in(scope));
        QPointer<EmbeddingTaskNotifier> task(&embeddingTaskProvider.in(scope));
        scope.overrideWith(semanticSearchFamilyProvider,
                           std::make_unique<SemanticSearchFamily>([databases, task](const SemanticSearchScope& key) {
                               SemanticSearchNotifier::Dependencies deps;
                               // The database is asked for at each use and not captured now, so
                               // the notifier gets whatever the holder has at that time.
                               deps.database = [databases] { return databases->database(); };
                               deps.task = task;
                               deps.resolveModel = []() -> QCoro::Task<QString> { co_return QStringLiteral("local-hash-384"); };
                               return std::make_unique<SemanticSearchNotifier>(key, std::move(deps));
                           }));
    }

    SemanticSearchNotifier& search() {
        // The key must match the map and sheet on the canvas, or a different notifier would be
        // watched.
        return semanticSearchFamilyProvider.in(scope).get(SemanticSearchScope{mapId, sheetId});
    }

    // Runs until the search started by the bar has ended; each turn lets one step of it run.
    void waitForSearch() {
        // The limit on turns makes a search that hangs fail the check below instead of blocking
        // the run. Indexing is waited for as well, since it has a flag of its own.
        for (int turn = 0; turn < 2000 && (search().value().isSearching || search().value().isBackfilling); ++turn) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            testing::drainEvents();
        }
        ASSERT_FALSE(search().value().isSearching);
        settle();
    }

    void searchFor(const QString& text) {
        auto* field = canvas->findChild<QLineEdit*>("search_query_field");
        ASSERT_NE(field, nullptr);
        field->setFocus();
        // Selecting the old text makes the typed query replace it and not add to it.
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        settle();
        waitForSearch();
    }

    QString counter() const { return canvas->findChild<QLabel*>("search_counter")->text(); }
    QString statusText() const { return canvas->findChild<SemanticSearchBar*>()->statusText(); }
    bool statusRowShown() const { return canvas->findChild<QWidget*>("search_status_row")->isVisible(); }

    void fold(const QString& id) {
        // The command is pushed past the canvas, so the map data must be invalidated by hand for
        // the canvas to follow.
        commandStackProvider(scope, mapId).push(std::make_shared<ToggleCollapseCommand>(db, node(id)));
        mapDataProvider.in(scope).invalidate(mapId);
        settle();
        waitForSearch();
        reload();
    }

    void clickBar(const char* name) {
        QTest::mouseClick(canvas->findChild<QWidget*>(QLatin1String(name)), Qt::LeftButton);
        settle();
        waitForSearch();
        settle();
    }

    bool collapsedInDatabase(const QString& id) const { return column(id, "collapsed").toInteger() != 0; }

    // The node must be drawn, since its rect is read without a check. Half a pixel is allowed for
    // rounding.
    void expectCentredOn(const QString& id) {
        const QPointF centre = canvas->nodeRectOnScreen(id)->center();
        EXPECT_NEAR(centre.x(), canvas->width() / 2.0, 0.5) << id.toStdString();
        EXPECT_NEAR(centre.y(), canvas->height() / 2.0, 0.5) << id.toStdString();
    }
};

TEST_F(CanvasSearchTest, TypedQueryCentresOnEachResultInTurn) {
    searchFor(QStringLiteral("Text of node-b1"));
    const QStringList results = search().value().resultNodeIds;
    ASSERT_FALSE(search().value().errorMessage.has_value()) << search().value().errorMessage->toStdString();
    ASSERT_EQ(search().value().query, "Text of node-b1");
    // Stepping to a second result and back needs at least two.
    ASSERT_GE(results.size(), 2);
    EXPECT_EQ(results.first(), "node-b1");
    // The counter shows the current result, counted from 1, then the total.
    EXPECT_EQ(counter(), QStringLiteral("1/%1").arg(results.size()));
    expectCentredOn("node-b1");
    testing::saveScreenshot(window.get(), "canvas_search_first_result");

    QTest::mouseClick(canvas->findChild<QWidget*>("search_next"), Qt::LeftButton);
    settle();
    EXPECT_EQ(counter(), QStringLiteral("2/%1").arg(results.size()));
    expectCentredOn(results[1]);

    QTest::mouseClick(canvas->findChild<QWidget*>("search_previous"), Qt::LeftButton);
    settle();
    // Previous is the exact reverse of next: the view returns to the best match.
    expectCentredOn("node-b1");

    QTest::mouseClick(canvas->findChild<QWidget*>("search_clear"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(search().value().hasQuery());
    EXPECT_EQ(canvas->findChild<QLineEdit*>("search_query_field")->text(), QString());
}

TEST_F(CanvasSearchTest, AResultHiddenUnderACollapsedNodeIsCountedAsFoldedNotDrawnAndKept) {
    searchFor(QStringLiteral("Text of node-b1"));
    const QStringList found = search().value().resultNodeIds;
    // Reading with value gives an empty string for an empty list, so having no results fails here
    // and does not crash.
    ASSERT_EQ(found.value(0), "node-b1");

    fold("node-b");
    EXPECT_FALSE(canvas->nodeRectOnScreen("node-b1").has_value());
    EXPECT_EQ(search().value().resultNodeIds, found) << "a folded result stays a result";
    EXPECT_EQ(counter(), QStringLiteral("1/%1").arg(found.size()))
        << "the current result a fold hid stays current";
    EXPECT_TRUE(statusRowShown());
    // Folding node-b hides only node-b1, hence one folded hit out of all those found.
    EXPECT_EQ(statusText(), foldedHitsText(1, int(found.size())));
}

// A fold hides the results below it from the canvas, the root's as any other's, but the bar counts
// them; the folded node itself stays a drawn result.
class FoldedSearchTest : public CanvasSearchTest, public ::testing::WithParamInterface<QString> {};

TEST_P(FoldedSearchTest, ResultsBelowAFoldAreCountedButNotDrawn) {
    searchFor(QStringLiteral("Text of node-b1"));
    const QStringList before = search().value().resultNodeIds;
    ASSERT_TRUE(before.contains("node-b1"));
    const QString folded = GetParam();
    // The seeded tree: the root holds every other node, node-b only node-b1.
    const auto isBelow = [&](const QString& id) {
        return folded == rootId ? id != rootId : id == QStringLiteral("node-b1");
    };
    int hidden = 0;
    for (const QString& id : before) hidden += isBelow(id) ? 1 : 0;
    // With no hidden result the checks below would pass without testing a fold.
    ASSERT_GT(hidden, 0);

    fold(folded);
    for (const QString& id : before)
        EXPECT_EQ(canvas->nodeRectOnScreen(id).has_value(), !isBelow(id)) << id.toStdString();
    EXPECT_EQ(search().value().resultNodeIds, before);
    // Takes the part after the slash, \"3\" from \"1/3\". The part before it is left unchecked, as
    // which result is current depends on the fold.
    EXPECT_EQ(counter().section(u'/', 1), QString::number(before.size()));
    EXPECT_EQ(statusText(), foldedHitsText(hidden, int(before.size())));
}

INSTANTIATE_TEST_SUITE_P(Table, FoldedSearchTest,
                         ::testing::Values(QStringLiteral("node-b"), QStringLiteral("node-root")),
                         [](const ::testing::TestParamInfo<QString>& caseInfo) {
                             // GoogleTest allows no hyphens in test names, so the ids cannot serve
                             // as names themselves.
                             return caseInfo.param == "node-root" ? std::string("root")
                                                                  : std::string("inner");
                         });

// The best match lies in a folded branch: the best drawn one is selected and shown, and stepping
// to the folded one expands its branch as one undoable step.
TEST_F(CanvasSearchTest, ABestMatchInAFoldedBranchGivesWayAndSteppingToItExpandsItsBranch) {
    fold("node-b");
    // Counted after the fold, which is itself a command, so that only the expansion adds to it.
    const int historyBefore = commandStackProvider(scope, mapId).undoCount();
    searchFor(QStringLiteral("Text of node-b1"));
    const QStringList results = search().value().resultNodeIds;
    ASSERT_GE(results.size(), 2);
    ASSERT_EQ(results.first(), "node-b1");
    // Ranking ignores folds, so the hidden best match keeps place 1 and the drawn runner-up starts
    // as number 2.
    EXPECT_EQ(counter(), QStringLiteral("2/%1").arg(results.size()));
    expectCentredOn(results[1]);
    EXPECT_EQ(statusText(), foldedHitsText(1, int(results.size())));
    testing::saveScreenshot(window.get(), "canvas_search_best_match_folded");

    // One step back from 2 lands on the folded result at place 1.
    clickBar("search_previous");
    EXPECT_FALSE(collapsedInDatabase("node-b"));
    ASSERT_TRUE(canvas->nodeRectOnScreen("node-b1").has_value());
    EXPECT_EQ(counter(), QStringLiteral("1/%1").arg(results.size()));
    expectCentredOn("node-b1");
    EXPECT_FALSE(statusRowShown());
    CommandStack& history = commandStackProvider(scope, mapId);
    // Exactly one new entry: revealing the node is a single step for undo.
    EXPECT_EQ(history.undoCount(), historyBefore + 1);
    EXPECT_EQ(history.undoDescription(), "Expand to show node");
    testing::saveScreenshot(window.get(), "canvas_search_folded_match_revealed");

    history.undo();
    // The undo is called on the stack directly, so the canvas learns of it only through this
    // invalidation.
    mapDataProvider.in(scope).invalidate(mapId);
    settle();
    waitForSearch();
    EXPECT_TRUE(collapsedInDatabase("node-b"));
    EXPECT_FALSE(canvas->nodeRectOnScreen("node-b1").has_value());
    EXPECT_EQ(search().value().resultNodeIds, results);
}

// Every match lies in a folded branch: the bar says so, and the next result is the best one,
// shown by expanding its branch.
TEST_F(CanvasSearchTest, WhenEveryMatchIsFoldedTheBarSaysSoAndNextShowsTheBest) {
    fold("node-b");
    searchFor(QStringLiteral("b1"));
    ASSERT_EQ(search().value().resultNodeIds, QStringList{"node-b1"});
    // Nothing drawn can be selected, so the place is 0 while the total still counts the folded
    // match.
    EXPECT_EQ(counter(), "0/1");
    EXPECT_TRUE(statusRowShown());
    EXPECT_EQ(statusText(), "The match is in a folded branch");
    // The button must stay usable with no current result, as it is the way to the folded match.
    EXPECT_TRUE(canvas->findChild<QWidget*>("search_next")->isEnabled());
    testing::saveScreenshot(window.get(), "canvas_search_every_match_folded");

    // From place 0 the next result is the first, so the counter goes from 0/1 to 1/1.
    clickBar("search_next");
    EXPECT_FALSE(collapsedInDatabase("node-b"));
    ASSERT_TRUE(canvas->nodeRectOnScreen("node-b1").has_value());
    EXPECT_EQ(counter(), "1/1");
    expectCentredOn("node-b1");
    EXPECT_FALSE(statusRowShown());
}

}  // namespace
}  // namespace idealoom
