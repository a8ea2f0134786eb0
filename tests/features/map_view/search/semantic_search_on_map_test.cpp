#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <memory>
#include <optional>

#include "core/storage/node_store.h"
#include "document/commands/editor_database_fixture.h"
#include "features/embeddings/embedding_task_notifier.h"
#include "features/embeddings/semantic_search_notifier.h"
#include "features/map_view/search/detail_row.h"
#include "features/map_view/search/embedding_details_sheet.h"
#include "features/map_view/search/semantic_search_bar.h"
#include "platform/async/clock_timer.h"
#include "platform/ui/overlay_host.h"
#include "support/async_helpers.h"
#include "support/screenshot.h"

namespace idealoom {
namespace {

// The bar wired to a real sheet's search as the canvas wires it, over a real database whose
// nodes have no vectors yet.
class SearchOnMapTest : public testing::EditorDatabaseTest {
protected:
    void SetUp() override {
        EditorDatabaseTest::SetUp();
        finishNow(db->customStatement(QStringLiteral("UPDATE nodes SET embedding = NULL")));
        SemanticSearchNotifier::Dependencies deps;
        deps.database = [this] { return db; };
        deps.task = &task;
        deps.resolveModel = []() -> QCoro::Task<QString> { co_return QStringLiteral("local-hash-384"); };
        search = std::make_unique<SemanticSearchNotifier>(SemanticSearchScope{mapId, sheetId}, std::move(deps));
        window = std::make_unique<QWidget>();
        window->resize(800, 300);
        platform::OverlayHost::install(window.get());
        bar = new SemanticSearchBar(
            {[this](const QString& text) { pending.emplace(search->updateQuery(text)); },
             [this] { search->clearQuery(); },
             [this] { search->previousResult(); }, [this] { search->nextResult(); },
             [this] { search->cancelBackgroundTask(); }},
            task, window.get());
        watch = search->watch(bar, [this](const SemanticSearchState& state) { bar->setState(state); });
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override {
        watch.reset();
        window.reset();
        search.reset();
        testing::drainEvents();
        EditorDatabaseTest::TearDown();
    }

    // Types the query as a user would and waits for the search it starts.
    void searchFor(const QString& text) {
        auto* field = bar->findChild<QLineEdit*>("search_query_field");
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(pending.has_value());
        testing::awaitTask(std::move(*pending));
        pending.reset();
        QCoreApplication::processEvents();
    }

    // Children of the root, "Bulk idea 0", "Bulk idea 1", …, without vectors.
    void addBulkNodes(int count) {
        std::vector<NodesCompanion> rows;
        for (int i = 0; i < count; ++i) {
            NodesCompanion row;
            row.id = QStringLiteral("bulk-%1").arg(i);
            row.mapId = mapId;
            row.sheetId = sheetId;
            row.parentId = std::optional<QString>(rootId);
            row.nodeText = QStringLiteral("Bulk idea %1").arg(i);
            row.createdAt = testing::seedTime();
            row.modifiedAt = testing::seedTime();
            rows.push_back(row);
        }
        finishNow(db->nodes().upsertAll(rows));
    }

    QString counter() const { return bar->findChild<QLabel*>("search_counter")->text(); }
    bool statusRowShown() const { return bar->findChild<QWidget*>("search_status_row")->isVisible(); }

    EmbeddingTaskNotifier task;
    std::unique_ptr<SemanticSearchNotifier> search;
    std::unique_ptr<QWidget> window;
    SemanticSearchBar* bar = nullptr;
    platform::Subscription watch;
    std::optional<QCoro::Task<void>> pending;
};

// A search with no hits says so, also when it indexed the sheet first: the index run's own
// "Semantic index ready" does not stand in for it.
TEST_F(SearchOnMapTest, NothingFoundSaysSoWhetherOrNotTheSheetWasIndexed) {
    searchFor(QStringLiteral("zebra"));
    ASSERT_FALSE(search->value().hasResults());
    EXPECT_EQ(task.value().phase, EmbeddingTaskPhase::done);
    EXPECT_EQ(bar->statusText(), "No semantic matches");
    EXPECT_TRUE(statusRowShown());
    EXPECT_EQ(column("node-a", "embedding").isNull(), false);

    searchFor(QStringLiteral("violin"));
    ASSERT_FALSE(search->value().hasResults());
    EXPECT_EQ(task.value().phase, EmbeddingTaskPhase::idle);
    EXPECT_EQ(bar->statusText(), "No semantic matches");
    EXPECT_TRUE(statusRowShown());
}

// What the bar says at every step of a second search, after a first one indexed the sheet.
TEST_F(SearchOnMapTest, ANewSearchShowsItsOwnProgressNotThePreviousRunsOutcome) {
    searchFor(QStringLiteral("Text of node-b1"));
    ASSERT_EQ(task.value().message, "Semantic index ready");
    QStringList seen;
    auto record = search->watch(bar, [this, &seen] {
        if (seen.isEmpty() || seen.last() != bar->statusText())
            seen << bar->statusText();
    });
    searchFor(QStringLiteral("Text of node-a"));
    EXPECT_EQ(seen, QStringList({"Preparing semantic index (local-hash-384)...", "Ranking results...", ""}));
}

TEST_F(SearchOnMapTest, TypedQueryFindsNodesAndTheArrowsStepThroughThem) {
    searchFor(QStringLiteral("Text of node-b1"));
    const int count = int(search->value().resultNodeIds.size());
    ASSERT_GE(count, 2);
    EXPECT_EQ(search->value().resultNodeIds.first(), "node-b1");
    EXPECT_EQ(counter(), QStringLiteral("1/%1").arg(count));
    EXPECT_FALSE(statusRowShown());

    QTest::mouseClick(bar->findChild<QWidget*>("search_next"), Qt::LeftButton);
    EXPECT_EQ(counter(), QStringLiteral("2/%1").arg(count));
    QTest::mouseClick(bar->findChild<QWidget*>("search_previous"), Qt::LeftButton);
    QTest::mouseClick(bar->findChild<QWidget*>("search_previous"), Qt::LeftButton);
    EXPECT_EQ(counter(), QStringLiteral("%1/%1").arg(count));

    QTest::mouseClick(bar->findChild<QWidget*>("search_clear"), Qt::LeftButton);
    EXPECT_EQ(bar->queryText(), QString());
    EXPECT_FALSE(search->value().hasQuery());
    EXPECT_FALSE(bar->findChild<QWidget*>("search_counter")->isVisible());
}

// The details sheet over a real index run of a large sheet in the program's window: halfway
// through, every row is on screen, up to date once its refresh interval has passed, and the whole
// sheet lies inside the window. The sheet's clock is driven by hand, so how fast this machine
// indexes does not decide what the rows show.
TEST_F(SearchOnMapTest, TheDetailsSheetShowsEveryRowWhileALargeSheetIsIndexed) {
    addBulkNodes(3000);
    platform::ManualClock clock;
    window->resize(1280, 720);
    QCoreApplication::processEvents();
    bar->showDetailsSheet();
    QCoreApplication::processEvents();
    auto* sheet = window->findChild<QWidget*>("embedding_details_sheet");
    ASSERT_NE(sheet, nullptr);
    auto* panel = window->findChild<QWidget*>("bottom_sheet");
    ASSERT_NE(panel, nullptr);
    const auto sheetArea = [&] { return QRect(panel->mapTo(window.get(), QPoint(0, 0)), panel->size()); };
    // Opening slides the sheet in; it is looked at where it comes to rest.
    QTRY_VERIFY_WITH_TIMEOUT(window->rect().contains(sheetArea()), 5000);

    bool looked = false;
    auto halfway = task.watch(window.get(), [&](const EmbeddingTaskState& state) {
        if (looked || state.processedNodes < state.totalNodes / 2 || state.totalNodes == 0)
            return;
        looked = true;
        EXPECT_TRUE(window->rect().contains(sheetArea()));
        for (const char* name :
             {"detail_row_phase", "detail_row_progress", "detail_row_elapsed", "detail_row_status",
              "embedding_details_progress", "embedding_details_cancel"}) {
            auto* part = sheet->findChild<QWidget*>(QLatin1String(name));
            ASSERT_NE(part, nullptr) << name;
            EXPECT_TRUE(part->isVisible()) << name;
            const QRect at(part->mapTo(window.get(), QPoint(0, 0)), part->size());
            EXPECT_TRUE(sheetArea().contains(at)) << name << " at " << at.y() << "+" << at.height() << " in "
                                                  << sheetArea().y() << "+" << sheetArea().height();
        }
        clock.advance(std::chrono::milliseconds(1000 / EmbeddingDetailsSheet::refreshesPerSecond));
        EXPECT_EQ(sheet->findChild<DetailRow*>("detail_row_phase")->valueText(), "Indexing");
        testing::saveScreenshot(window.get(), "embedding_details_sheet_large_run");
    });
    searchFor(QStringLiteral("Bulk idea 7"));
    EXPECT_TRUE(looked);
    EXPECT_TRUE(search->value().hasResults());
}

// What the status line shows at each of its paints, and the index run's phase then.
class StatusPaints : public QObject {
public:
    StatusPaints(SemanticSearchBar& bar, EmbeddingTaskNotifier& task) : bar_(bar), task_(task) {
        bar.findChild<QWidget*>("search_status_text")->installEventFilter(this);
    }
    struct Paint {
        QString text;
        EmbeddingTaskPhase phase;
    };
    std::vector<Paint> paints;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            paints.push_back({bar_.statusText(), task_.value().phase});
        return false;
    }

private:
    SemanticSearchBar& bar_;
    EmbeddingTaskNotifier& task_;
};

// Enter is answered in the next frame: over the outcome of a run canceled before, the bar says
// that the search prepares before the sheet's rows are read and embedded.
TEST_F(SearchOnMapTest, TheFirstFrameAfterEnterSaysThatTheSearchPrepares) {
    addBulkNodes(1500);
    pending.emplace(search->updateQuery(QStringLiteral("Bulk")));
    search->cancelBackgroundTask();
    testing::awaitTask(std::move(*pending));
    pending.reset();
    QCoreApplication::processEvents();
    ASSERT_EQ(bar->statusText(), "Operation canceled");
    finishNow(db->customStatement(QStringLiteral("UPDATE nodes SET embedding = NULL")));

    StatusPaints seen(*bar, task);
    searchFor(QStringLiteral("Bulk idea 7"));
    ASSERT_FALSE(seen.paints.empty());
    EXPECT_EQ(seen.paints.front().text.toStdString(), "Preparing semantic index (local-hash-384)...");
    // The index run announces itself once the sheet's rows are read.
    EXPECT_TRUE(seen.paints.front().phase != EmbeddingTaskPhase::preparing &&
                seen.paints.front().phase != EmbeddingTaskPhase::indexing)
        << "the frame came before the sheet was read";
    EXPECT_TRUE(search->value().hasResults());
}

}  // namespace
}  // namespace idealoom
