#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

#include "document/commands/command_stack_provider.h"
#include "document/commands/node_content_commands.h"
#include "features/embeddings/embedding_task_notifier.h"
#include "features/embeddings/semantic_search_notifier.h"
#include "features/map_view/canvas/canvas_fixture.h"

namespace idealoom {
namespace {

// The search bar on the canvas of a real map whose nodes have no vectors yet: the query is
// typed, the sheet indexed and ranked, and the results stepped through on the canvas.
class CanvasSearchTest : public testing::CanvasOnMapTest {
protected:
    void SetUp() override {
        CanvasOnMapTest::SetUp();
        finishNow(db->customStatement(QStringLiteral("UPDATE nodes SET embedding = NULL")));
    }

    // The hashing engine, as the default settings choose it, without reading a settings file.
    void prepareScope() override {
        QPointer<DatabaseHolder> databases(&databaseProvider.in(scope));
        QPointer<EmbeddingTaskNotifier> task(&embeddingTaskProvider.in(scope));
        scope.overrideWith(semanticSearchFamilyProvider,
                           std::make_unique<SemanticSearchFamily>([databases, task](const SemanticSearchScope& key) {
                               SemanticSearchNotifier::Dependencies deps;
                               deps.database = [databases] { return databases->database(); };
                               deps.task = task;
                               deps.resolveModel = []() -> QCoro::Task<QString> { co_return QStringLiteral("local-hash-384"); };
                               return std::make_unique<SemanticSearchNotifier>(key, std::move(deps));
                           }));
    }

    SemanticSearchNotifier& search() {
        return semanticSearchFamilyProvider.in(scope).get(SemanticSearchScope{mapId, sheetId});
    }

    // Runs until the search started by the bar has ended; each turn lets one step of it run.
    void waitForSearch() {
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
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        settle();
        waitForSearch();
    }

    QString counter() const { return canvas->findChild<QLabel*>("search_counter")->text(); }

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
    ASSERT_GE(results.size(), 2);
    EXPECT_EQ(results.first(), "node-b1");
    EXPECT_EQ(counter(), QStringLiteral("1/%1").arg(results.size()));
    expectCentredOn("node-b1");
    testing::saveScreenshot(window.get(), "canvas_search_first_result");

    QTest::mouseClick(canvas->findChild<QWidget*>("search_next"), Qt::LeftButton);
    settle();
    EXPECT_EQ(counter(), QStringLiteral("2/%1").arg(results.size()));
    expectCentredOn(results[1]);

    QTest::mouseClick(canvas->findChild<QWidget*>("search_previous"), Qt::LeftButton);
    settle();
    expectCentredOn("node-b1");

    QTest::mouseClick(canvas->findChild<QWidget*>("search_clear"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(search().value().hasQuery());
    EXPECT_EQ(canvas->findChild<QLineEdit*>("search_query_field")->text(), QString());
}

TEST_F(CanvasSearchTest, AResultHiddenUnderACollapsedNodeIsNeitherShownNorKept) {
    searchFor(QStringLiteral("Text of node-b1"));
    const qsizetype found = search().value().resultNodeIds.size();
    ASSERT_TRUE(search().value().resultNodeIds.contains("node-b1"));

    commandStackProvider(scope, mapId).push(std::make_shared<ToggleCollapseCommand>(db, node("node-b")));
    mapDataProvider.in(scope).invalidate(mapId);
    settle();
    waitForSearch();
    EXPECT_FALSE(canvas->nodeRectOnScreen("node-b1").has_value());
    EXPECT_FALSE(search().value().resultNodeIds.contains("node-b1")) << "the notifier catches up after the frame";
    EXPECT_EQ(search().value().resultNodeIds.size(), found - 1);
    EXPECT_EQ(counter().section(u'/', 1), QString::number(found - 1));
}

// A fold hides the results below it from the bar and the highlight, the root's as any other's;
// the folded node itself stays a result.
class FoldedSearchTest : public CanvasSearchTest, public ::testing::WithParamInterface<QString> {};

TEST_P(FoldedSearchTest, ResultsBelowAFoldAreNeitherShownNorKept) {
    searchFor(QStringLiteral("Text of node-b1"));
    const QStringList before = search().value().resultNodeIds;
    ASSERT_TRUE(before.contains("node-b1"));
    const QString folded = GetParam();
    // The seeded tree: the root holds every other node, node-b only node-b1.
    const auto isBelow = [&](const QString& id) {
        return folded == rootId ? id != rootId : id == QStringLiteral("node-b1");
    };
    QStringList kept;
    for (const QString& id : before) {
        if (!isBelow(id))
            kept << id;
    }
    ASSERT_LT(kept.size(), before.size());

    commandStackProvider(scope, mapId).push(std::make_shared<ToggleCollapseCommand>(db, node(folded)));
    mapDataProvider.in(scope).invalidate(mapId);
    settle();
    waitForSearch();
    for (const QString& id : before)
        EXPECT_EQ(canvas->nodeRectOnScreen(id).has_value(), !isBelow(id)) << id.toStdString();
    EXPECT_EQ(search().value().resultNodeIds, kept) << "the notifier catches up after the frame";
    if (kept.isEmpty())
        EXPECT_FALSE(search().value().currentIndex.has_value());
    else
        EXPECT_EQ(counter().section(u'/', 1), QString::number(kept.size()));
}

INSTANTIATE_TEST_SUITE_P(Table, FoldedSearchTest,
                         ::testing::Values(QStringLiteral("node-b"), QStringLiteral("node-root")),
                         [](const ::testing::TestParamInfo<QString>& caseInfo) {
                             return caseInfo.param == "node-root" ? std::string("root")
                                                                  : std::string("inner");
                         });

}  // namespace
}  // namespace idealoom
