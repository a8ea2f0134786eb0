/*
 * Runs whole searches through the notifier of one sheet and checks the states that it and the
 * shared index task publish. A query resolves the model, loads the engine, embeds and stores the
 * nodes that have no vector yet, then ranks and selects the best match. Many tests break into that
 * path: a gate holds a run still, or a watcher on the task cancels it or closes the database at a
 * chosen count. Such a watcher must be reset before the next query, or it may act on that run too.
 * Later fixtures cover batched storing, the model setting and moving through results.
 */
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QScopeGuard>
#include <cmath>

#include "core/fs/data_directory.h"
#include "core/storage/app_settings_file.h"

#include "core/storage/embedding_store.h"
#include "embeddings_fixture.h"
#include "features/embeddings/embedding_core.h"
#include "features/embeddings/semantic_ranking.h"
#include "plugins/native_plugins.h"
#include "semantic_search_fixture.h"

namespace idealoom::testing {
namespace {

// An absent message gets its own marker, so a state that clears the message still counts in the
// comparison.
std::vector<QString> statuses(const std::vector<SemanticSearchState>& states) {
    std::vector<QString> out;
    for (const auto& s : states)
        out.push_back(s.statusMessage.value_or(QStringLiteral("<none>")));
    return out;
}

std::vector<EmbeddingTaskPhase> phases(const std::vector<EmbeddingTaskState>& tasks) {
    std::vector<EmbeddingTaskPhase> out;
    for (const auto& t : tasks)
        out.push_back(t.phase);
    return out;
}

using Phase = EmbeddingTaskPhase;

TEST_F(SemanticSearchTest, ThreeUnindexedNodesPublishEveryStepThenTheResults) {
    addNodes({"apple pie", "banana bread", "cherry tart"});
    makeSearch();
    auto& states = recordStates();
    auto& tasks = recordTask();
    runQuery("  apple  ");

    EXPECT_EQ(statuses(states),
              (std::vector<QString>{"Preparing semantic index (local-hash-384)...", "Indexing nodes 0/3...",
                                    "Indexing nodes 1/3 (33%)", "Indexing nodes 2/3 (67%)",
                                    "Indexing nodes 3/3 (100%)", "Semantic index updated", "Ranking results...",
                                    "<none>"}));
    // States are counted from 0: preparing, 0/3, 1/3, then 2/3 at index 3. The 67% in its message
    // is 66.7 rounded, while progress keeps the exact quotient.
    EXPECT_EQ(states[3].processedNodes, 2);
    EXPECT_DOUBLE_EQ(states[3].progress, 2.0 / 3.0);
    EXPECT_TRUE(states[3].isBackfilling);
    EXPECT_DOUBLE_EQ(states[5].progress, 1.0);

    const SemanticSearchState& last = search_->value();
    EXPECT_EQ(last.query, "  apple  ");
    EXPECT_EQ(last.resultNodeIds, QStringList{"id-apple pie"});
    EXPECT_EQ(last.currentIndex, 0);
    EXPECT_FALSE(last.isSearching);
    EXPECT_EQ(last.totalNodes, 0);

    // The task has no 0/3 step, so index 1 is 1/3 and index 2 is 2/3. Ranking, at index 4, no
    // longer counts as running.
    EXPECT_EQ(phases(tasks), (std::vector<Phase>{Phase::preparing, Phase::indexing, Phase::indexing,
                                                 Phase::indexing, Phase::ranking, Phase::done}));
    EXPECT_EQ(tasks[0].message, "Preparing semantic index…");
    EXPECT_EQ(tasks[2].message, "Indexing nodes 2/3 (67%)");
    EXPECT_TRUE(tasks[3].isRunning);
    EXPECT_FALSE(tasks[4].isRunning);
    EXPECT_EQ(task_->value().message, "Semantic index ready");

    // Each vector is the hashing engine's vector of the node's text, stored as little-endian floats.
    for (const DbNode& row : valueOf(db_->embeddings().embeddedNodesOfSheet("s1")))
        EXPECT_EQ(row.embedding, encodeEmbedding(LocalEmbeddingEngine().embedText(row.nodeText))) << row.id.toStdString();
}

TEST_F(SemanticSearchTest, AnIndexedSheetStartsNoIndexRunAndLeavesTheTaskIdle) {
    addNodes({"apple pie", "banana bread"});
    makeSearch();
    runQuery("apple");
    // The first query has indexed both nodes. This error is left on the task so that the next run
    // has something to clear: it must go to idle once, without preparing or indexing.
    task_->reportError("left over from another sheet");
    auto& tasks = recordTask();
    auto& states = recordStates();
    runQuery("zebra crossing");
    EXPECT_EQ(phases(tasks), (std::vector<Phase>{Phase::idle}));
    EXPECT_EQ(statuses(states), (std::vector<QString>{"Preparing semantic index (local-hash-384)...",
                                                      "Ranking results...", "No semantic matches"}));
    EXPECT_FALSE(search_->value().currentIndex);
}

TEST_F(SemanticSearchTest, EmptyQueryResetsWithoutTouchingDatabaseOrTask) {
    addNodes({"apple"});
    makeSearch();
    auto& tasks = recordTask();
    runQuery("   \t");
    // No model read means the run ended before its first step; the spaces and the tab trim to an
    // empty query.
    EXPECT_EQ(modelReads_, 0);
    EXPECT_TRUE(tasks.empty());
    EXPECT_TRUE(embeddedIds().isEmpty());
    EXPECT_FALSE(search_->value().hasQuery());
}

TEST_F(SemanticSearchTest, ThresholdIsInclusiveAndResultsAreCappedAtFifty) {
    auto engine = std::make_shared<ScriptedEngine>();
    engine->vectors.insert("q", {1, 0, 0, 0, 0});
    QStringList texts{"exact", "below", "malformed"};
    for (int i = 0; i < 60; ++i)
        texts << QStringLiteral("n%1").arg(i, 2, 10, QLatin1Char('0'));
    addNodes(texts);
    // 11/50 is exactly 0.22 in double precision.
    storeVector("id-exact", {11, 48, 5, 5, 5});
    // The second component makes this a unit vector, so its similarity to the query is its first
    // component, 0.2199.
    storeVector("id-below", {0.2199f, std::sqrt(1.0f - 0.2199f * 0.2199f), 0, 0, 0});
    // Six bytes are no whole number of four-byte floats, so this row cannot be decoded and must
    // drop out of the ranking.
    complete(db_->embeddings().store("id-malformed", QByteArray(6, '\1')));
    // Sixty nodes well above the threshold, n00 the closest.
    for (int i = 0; i < 60; ++i)
        storeVector(QStringLiteral("id-n%1").arg(i, 2, 10, QLatin1Char('0')), {1, 0.01f * float(i + 1), 0, 0, 0});
    // The squares 121 + 2304 + 3 × 25 add up to 2500, so the length is 50 and the similarity
    // 11/50. A tolerance of 0 demands the exact double; with a rounding error downwards the case
    // would no longer test an inclusive threshold.
    ASSERT_NEAR(cosineSimilarity({1, 0, 0, 0, 0}, {11, 48, 5, 5, 5}), 0.22, 0.0);

    makeSearch(engine);
    runQuery("q");
    const QStringList results = search_->value().resultNodeIds;
    // All sixty pass the threshold: the last, n59, has similarity 1 / sqrt(1 + 0.6²), about 0.86.
    // The cap therefore drops n50 to n59 and also the exact case.
    ASSERT_EQ(results.size(), 50);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(results[i], QStringLiteral("id-n%1").arg(i, 2, 10, QLatin1Char('0')));

    // With only the threshold cases stored, the exact one is in and the one just below is out.
    std::vector<DbNode> rows;
    // Ranked directly here, because in the search above the sixty closer nodes push the threshold
    // case past the cap.
    for (const QString& id : {QStringLiteral("id-exact"), QStringLiteral("id-below")}) {
        DbNode row;
        row.id = id;
        row.embedding = encodeEmbedding(id == "id-exact" ? Embedding{11, 48, 5, 5, 5}
                                                         : Embedding{0.2199f, std::sqrt(1.0f - 0.2199f * 0.2199f), 0, 0, 0});
        rows.push_back(row);
    }
    EXPECT_EQ(rankBySimilarity({1, 0, 0, 0, 0}, rows), QStringList{"id-exact"});
}

TEST_F(SemanticSearchTest, RankingSkipsUndecodableAndOtherLengthVectorsAndDuplicates) {
    DbNode a, b, c, d, dup;
    a.id = "a";
    a.embedding = encodeEmbedding({1, 0});
    b.id = "b";
    b.embedding = QByteArray();
    c.id = "c";
    c.embedding = encodeEmbedding({1, 0, 0});
    d.id = "d";
    d.embedding = encodeEmbedding({1, 1});
    dup = a;
    // a scores 1 and d about 0.71. b has no bytes and c has three components against the query's
    // two, so both are skipped, and the copy of a is listed once.
    EXPECT_EQ(rankBySimilarity({1, 0}, {a, b, c, d, dup}), (QStringList{"a", "d"}));
}

TEST_F(SemanticSearchTest, CancelMidIndexKeepsWhatWasStoredAndTheNextSearchEmbedsTheRest) {
    addNodes({"one", "two", "three", "four", "five"});
    makeSearch();
    auto& states = recordStates();
    // The cancel comes from the callback that reports the second node, while the run is still
    // going.
    auto watch = task_->watch(nullptr, [this](const EmbeddingTaskState& t) {
        if (t.phase == Phase::indexing && t.processedNodes == 2)
            search_->cancelBackgroundTask();
    });
    runQuery("three");
    // Without this the second query, which has three nodes left, would reach 2 and be cancelled
    // too.
    watch.reset();

    EXPECT_EQ(embeddedIds().size(), 2);
    EXPECT_EQ(search_->value().statusMessage, "Operation canceled");
    EXPECT_FALSE(search_->value().isSearching);
    EXPECT_FALSE(search_->value().isBackfilling);
    EXPECT_EQ(task_->value().phase, Phase::canceled);
    EXPECT_FALSE(task_->value().isRunning);
    // Nothing after the cancel's own state.
    EXPECT_EQ(states.back().statusMessage, "Operation canceled");

    runQuery("three");
    EXPECT_EQ(embeddedIds().size(), 5);
    ASSERT_TRUE(search_->value().hasResults());
    EXPECT_EQ(search_->value().resultNodeIds.front(), "id-three");
    EXPECT_EQ(task_->value().totalNodes, 3);
}

// A sheet's stored vectors are ranked a part a turn; a cancel between two parts ends the run, and
// the task that an index run of it moved to ranking ends canceled instead of staying busy.
TEST_F(SemanticSearchTest, ACancelWhileStoredVectorsAreRankedEndsTheRunAndTheTask) {
    QStringList texts;
    for (int i = 0; i < 2500; ++i) texts << QStringLiteral("idea %1").arg(i);
    addNodes(texts);
    makeSearch();
    // Indexes all 2500 nodes, so the later query has one node to embed. It needs that one: a run
    // with nothing to index leaves the task idle and never moves it to ranking.
    runQuery("idea 7");
    // A few nodes edited since: the next search embeds them, then ranks everything stored.
    valueOf(db_->customStatement(QStringLiteral("UPDATE nodes SET embedding = NULL WHERE id = 'id-idea 3'")));
    bool canceled = false;
    auto watch = task_->watch(nullptr, [&](const EmbeddingTaskState& t) {
        // The flag keeps it to one cancel. The call is queued, so it reaches the search from the
        // event loop and not inside this notification.
        if (t.phase == Phase::ranking && !canceled) {
            canceled = true;
            // After the first part of the read: the run is between two turns then.
            QMetaObject::invokeMethod(
                search_.get(), [this] { search_->cancelBackgroundTask(); }, Qt::QueuedConnection);
        }
    });
    runQuery("idea 7");
    watch.reset();
    ASSERT_TRUE(canceled);
    EXPECT_EQ(search_->value().statusMessage, "Operation canceled");
    EXPECT_FALSE(search_->value().isSearching);
    EXPECT_EQ(task_->value().phase, Phase::canceled);
}

// The settings screen's card stops a build through the task: the search's own cancel runs.
TEST_F(SemanticSearchTest, TheTasksCancelStopsTheBuildOfTheSearchRunningIt) {
    addNodes({"one", "two", "three", "four", "five"});
    makeSearch();
    // Same point as in the cancel test above, but the request goes to the task, which has to pass
    // it on to the search that runs the build.
    auto watch = task_->watch(nullptr, [this](const EmbeddingTaskState& t) {
        if (t.phase == Phase::indexing && t.processedNodes == 2)
            task_->cancelRunning();
    });
    runQuery("three");
    watch.reset();
    EXPECT_EQ(embeddedIds().size(), 2);
    EXPECT_EQ(search_->value().statusMessage, "Operation canceled");
    EXPECT_FALSE(search_->value().isBackfilling);
    EXPECT_EQ(task_->value().phase, Phase::canceled);
    // A finished build leaves nothing to stop: the next cancel only marks the task.
    runQuery("three");
    EXPECT_EQ(task_->value().phase, Phase::done);
    task_->cancelRunning();
    EXPECT_EQ(search_->value().resultNodeIds.front(), "id-three") << "the finished search keeps its results";
}

TEST_F(SemanticSearchTest, AStaleRunAfterClearWritesNothing) {
    addNodes({"one", "two"});
    Gate gate;
    auto engine = std::make_shared<ScriptedEngine>();
    engine->gateAtCall = 1;
    engine->gate = &gate;
    makeSearch(engine);
    auto running = search_->updateQuery("one");
    runToFirstEmbedding(*engine);
    ASSERT_TRUE(search_->value().isBackfilling);
    search_->clearQuery();
    const auto taskAfterClear = task_->value();
    EXPECT_EQ(taskAfterClear.phase, Phase::canceled);

    // Recording starts after clearQuery has published its own states, so whatever arrives from
    // here on could come just from the stale run.
    auto& states = recordStates();
    auto& tasks = recordTask();
    gate.open();
    // The stale run has to reach its end first; empty lists before that would prove nothing.
    complete(std::move(running));
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(tasks.empty());
    EXPECT_FALSE(search_->value().hasQuery());
    EXPECT_TRUE(embeddedIds().isEmpty());
}

TEST_F(SemanticSearchTest, ASupersededRunLeavesTheStateToTheNewerQuery) {
    addNodes({"one", "two"});
    Gate gate;
    auto engine = std::make_shared<ScriptedEngine>();
    engine->gateAtCall = 1;
    engine->gate = &gate;
    makeSearch(engine);
    auto first = search_->updateQuery("one");
    runToFirstEmbedding(*engine);
    // The gate holds call 1 alone, so the newer run, whose calls start at 2, passes it and
    // finishes while the first still waits.
    runQuery("two");
    EXPECT_EQ(search_->value().resultNodeIds.front(), "id-two");
    auto& states = recordStates();
    gate.open();
    complete(std::move(first));
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(search_->value().query, "two");
    EXPECT_EQ(task_->value().phase, Phase::done);
}

TEST_F(SemanticSearchTest, ASecondRunWaitsForTheEngineStillLoading) {
    addNodes({"one", "two"});
    Gate gate;
    auto engine = std::make_shared<ScriptedEngine>();
    engine->initializeGate = &gate;
    makeSearch(engine);
    auto first = search_->updateQuery("one");
    // Starts while initialize waits at the gate. ScriptedEngine throws when asked to embed before
    // it is initialised, so an absent error shows that this run waited, and one initialize call
    // shows that both shared the load.
    auto second = search_->updateQuery("two");
    gate.open();
    complete(std::move(first));
    complete(std::move(second));
    EXPECT_FALSE(search_->value().errorMessage);
    EXPECT_EQ(search_->value().query, "two");
    EXPECT_EQ(search_->value().resultNodeIds.front(), "id-two");
    EXPECT_EQ(engine->initializeCalls, 1);
}

TEST_F(SemanticSearchTest, ACancelWhileTheSettingsAreReadLeavesNoRunningSearch) {
    addNodes({"one"});
    Gate gate;
    modelGate_ = &gate;
    makeSearch();
    auto running = search_->updateQuery("one");
    // The run is still reading the model. When the gate opens it must notice the cancel instead of
    // going on to publish its query and index the sheet.
    search_->cancelBackgroundTask();
    gate.open();
    complete(std::move(running));
    EXPECT_FALSE(search_->value().isSearching);
    EXPECT_FALSE(search_->value().hasQuery());
    EXPECT_TRUE(embeddedIds().isEmpty());
}

TEST_F(SemanticSearchTest, AFailedEmbeddingEndsTheRunAndTheTaskWithTheError) {
    addNodes({"one", "two", "three"});
    auto engine = std::make_shared<ScriptedEngine>();
    // The first node is embedded and the second throws. The vector made before the failure is
    // still stored, so one id remains at the end.
    engine->failAtCall = 2;
    makeSearch(engine);
    runQuery("one");
    // The search puts its own prefix before the text; the task carries the bare message.
    EXPECT_EQ(search_->value().errorMessage, "Semantic search failed: embedding exploded");
    EXPECT_FALSE(search_->value().statusMessage);
    EXPECT_FALSE(search_->value().isSearching);
    EXPECT_FALSE(search_->value().isBackfilling);
    EXPECT_EQ(task_->value().phase, Phase::error);
    EXPECT_EQ(task_->value().errorMessage, "embedding exploded");
    EXPECT_FALSE(task_->value().isRunning);
    EXPECT_EQ(embeddedIds().size(), 1);
}

TEST_F(SemanticSearchTest, AStoreFailureEndsTheRunLikewise) {
    addNodes({"one", "two"});
    makeSearch();
    auto watch = task_->watch(nullptr, [this](const EmbeddingTaskState& t) {
        // Closing the database after the first node makes a later step of the run fail on storage,
        // not in the engine.
        if (t.phase == Phase::indexing && t.processedNodes == 1)
            complete(db_->close());
    });
    runQuery("one");
    watch.reset();
    ASSERT_TRUE(search_->value().errorMessage);
    EXPECT_TRUE(search_->value().errorMessage->startsWith("Semantic search failed: "));
    EXPECT_EQ(task_->value().phase, Phase::error);
    EXPECT_FALSE(task_->value().isRunning);
}

// The vectors an index run stores are the ones storing each node on its own gave: the engine's
// vector of the node's text, with a new change time; and they go in far fewer commits than nodes.
class BatchedIndexTest : public SemanticSearchTest {
protected:
    static constexpr int kNodes = 40;

    void SetUp() override {
        SemanticSearchTest::SetUp();
        QStringList texts;
        for (int i = 0; i < kNodes; ++i) texts.append(QStringLiteral("idea%1 plan").arg(i));
        addNodes(texts);
        // Taken in whole seconds, so a store in the same second passes the >= check. The nodes
        // themselves were added with a change time of 1000, far below it.
        startedAt_ = LocalDateTime::now().toSecsSinceEpoch();
    }

    // Every stored vector is the one a store per node would have written.
    void expectStoredAsOneByOne() {
        const LocalEmbeddingEngine engine;
        // The loop sees just the rows that have a vector and would pass on an empty sheet, so
        // callers check the number of stored ids themselves.
        for (const DbNode& row : valueOf(db_->embeddings().embeddedNodesOfSheet(QStringLiteral("s1")))) {
            EXPECT_EQ(row.embedding, encodeEmbedding(engine.embedText(nodeEmbeddingText(row))))
                << row.id.toStdString();
            EXPECT_GE(row.modifiedAt.toSecsSinceEpoch(), startedAt_) << row.id.toStdString();
        }
    }

    qint64 startedAt_ = 0;
};

TEST_F(BatchedIndexTest, StoresWhatOneByOneStoredInFarFewerCommits) {
    int commits = 0;
    const int listener = db_->addTableUpdateListener([&](const TableUpdates& updates) {
        for (const TableUpdate& update : updates) commits += update.table == QStringLiteral("nodes");
    });
    makeSearch();
    runQuery("idea3 plan");
    db_->removeTableUpdateListener(listener);

    EXPECT_EQ(embeddedIds().size(), kNodes);
    expectStoredAsOneByOne();
    // Guards the next check: a listener that heard nothing would leave 0, which is also below
    // kNodes.
    EXPECT_GE(commits, 1);
    EXPECT_LT(commits, kNodes) << "not one transaction per node";
    EXPECT_EQ(task_->value().phase, Phase::done);
    EXPECT_EQ(search_->value().resultNodeIds.front(), "id-idea3 plan");
}

// A first search ranks the vectors it has just stored without reading them back; it must rank as
// a search over the stored vectors does, and a sheet that had vectors before ranks those too.
TEST_F(BatchedIndexTest, AFirstSearchRanksAsASearchOverTheStoredVectors) {
    makeSearch();
    runQuery("idea3 plan");
    const QStringList first = search_->value().resultNodeIds;
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(embeddedIds().size(), kNodes);

    // A new search has nothing in memory from the first one and must read the vectors from the
    // database.
    makeSearch();
    runQuery("idea3 plan");
    EXPECT_EQ(task_->value().phase, Phase::idle) << "nothing left to index";
    EXPECT_EQ(search_->value().resultNodeIds, first);
}

TEST_F(SemanticSearchTest, VectorsStoredBeforeTheRunAreRankedWithTheNewOnes) {
    auto engine = std::make_shared<ScriptedEngine>();
    engine->vectors.insert("q", {1, 0, 0});
    // Against the query, old scores 1, fresh about 0.99 and unrelated 0, which is below the
    // threshold. Old already has a vector, so the run counts two nodes.
    engine->vectors.insert("fresh", {0.9f, 0.1f, 0});
    engine->vectors.insert("unrelated", {0, 0, 1});
    addNodes({"old", "fresh", "unrelated"});
    storeVector("id-old", {1, 0, 0});

    makeSearch(engine);
    runQuery("q");
    EXPECT_EQ(task_->value().totalNodes, 2);
    EXPECT_EQ(search_->value().resultNodeIds, (QStringList{"id-old", "id-fresh"}));
}

class CancelMidBatchTest : public BatchedIndexTest, public ::testing::WithParamInterface<int> {};

// A cancel between two stores of a batch keeps exactly the nodes counted as processed, each whole;
// the next search embeds only the rest.
TEST_P(CancelMidBatchTest, KeepsEveryNodeCountedAndTheNextSearchEmbedsTheRest) {
    const int cancelAt = GetParam();
    makeSearch();
    auto watch = task_->watch(nullptr, [this, cancelAt](const EmbeddingTaskState& t) {
        if (t.phase == Phase::indexing && t.processedNodes == cancelAt)
            search_->cancelBackgroundTask();
    });
    runQuery("idea3 plan");
    watch.reset();

    EXPECT_EQ(task_->value().phase, Phase::canceled);
    EXPECT_EQ(search_->value().statusMessage, "Operation canceled");
    // With cancelAt 17, 17 nodes are stored, 23 stay unembedded and the next run counts 23. A
    // batch broken off in the middle must still be written up to the last node counted.
    EXPECT_EQ(embeddedIds().size(), cancelAt);
    EXPECT_EQ(valueOf(db_->embeddings().unembeddedNodesOfSheet(QStringLiteral("s1"))).size(),
              std::size_t(kNodes - cancelAt));
    expectStoredAsOneByOne();

    runQuery("idea3 plan");
    EXPECT_EQ(task_->value().totalNodes, kNodes - cancelAt);
    EXPECT_EQ(embeddedIds().size(), kNodes);
    expectStoredAsOneByOne();
}

// Out of 40 nodes: right after the first, somewhere in the middle, and with one node left.
INSTANTIATE_TEST_SUITE_P(Points, CancelMidBatchTest, ::testing::Values(1, 17, 39),
                         [](const ::testing::TestParamInfo<int>& caseInfo) {
                             return "After" + std::to_string(caseInfo.param) + "Nodes";
                         });

TEST_F(SemanticSearchTest, AnEngineThatFailsToLoadStaysCachedForItsModel) {
    addNodes({"one"});
    auto engine = std::make_shared<ScriptedEngine>();
    engine->initializeResult = false;
    makeSearch(engine, "all-minilm-l6-v2");
    runQuery("one");
    EXPECT_EQ(search_->value().errorMessage, "Semantic search failed: Embedding model failed to load: all-minilm-l6-v2");
    // The second query must reuse the failed engine: neither the factory nor initialize is called
    // again.
    runQuery("one");
    EXPECT_EQ(enginesMade_, 1);
    EXPECT_EQ(engine->initializeCalls, 1);
}

TEST_F(SemanticSearchTest, TheOnnxModelWithTheRealPluginFailsToLoad) {
    platform::PluginRegistry registry;
    runner::registerNativePlugins(registry, nullptr);
    auto* previous = std::exchange(platform::PluginRegistry::current(), &registry);
    addNodes({"one"});
    // With no scripted engine, createEngine stays unset and the search makes the real engine for
    // this model id.
    makeSearch(nullptr, "all-minilm-l6-v2");
    runQuery("one");
    EXPECT_EQ(search_->value().errorMessage, "Semantic search failed: Embedding model failed to load: all-minilm-l6-v2");
    // The cached engine answers with its own load error from now on.
    runQuery("one");
    EXPECT_EQ(search_->value().errorMessage,
              "Semantic search failed: Embedding model failed to load: ONNX Runtime is not available in this build");
    EXPECT_EQ(task_->value().phase, Phase::error);
    EXPECT_FALSE(task_->value().isRunning);
    platform::PluginRegistry::current() = previous;
}

TEST_F(SemanticSearchTest, AModelThatCannotBeResolvedShowsAnError) {
    addNodes({"one"});
    SemanticSearchNotifier::Dependencies deps;
    deps.database = [db = db_] { return db; };
    deps.task = task_.get();
    deps.resolveModel = []() -> QCoro::Task<QString> {
        throw std::runtime_error("settings folder unavailable");
        // Never reached, but co_return makes the lambda a coroutine, so the exception is stored in
        // the task and appears when it is awaited. A plain function would throw from the call
        // itself.
        co_return QString();
    };
    search_ = std::make_unique<SemanticSearchNotifier>(SemanticSearchScope{"m1", "s1"}, std::move(deps));
    runQuery("one");
    EXPECT_EQ(search_->value().errorMessage, "Semantic search failed: settings folder unavailable");
    EXPECT_FALSE(search_->value().isSearching);
    EXPECT_TRUE(embeddedIds().isEmpty());
}

// The settings file itself names the model; one that is not text is no reason to refuse searching.
TEST_F(SemanticSearchTest, AStoredModelThatIsNotTextSearchesWithTheBuiltInEngine) {
    QTemporaryDir settingsFolder;
    setDataDirectoryLookup([path = settingsFolder.path()] { return path; });
    // The lookup is global state, and the guard resets it even when an assertion leaves the test
    // early.
    const auto restore = qScopeGuard([] { setDataDirectoryLookup({}); });
    complete(AppSettingsFile::write(QJsonObject{{"ai_embedding_model", 384}}));
    addNodes({"apple pie", "banana bread"});
    // resolveModel is left unset, so the search reads the settings file written above, where the
    // model is the number 384 and not a string.
    SemanticSearchNotifier::Dependencies deps;
    deps.database = [db = db_] { return db; };
    deps.task = task_.get();
    search_ = std::make_unique<SemanticSearchNotifier>(SemanticSearchScope{"m1", "s1"}, std::move(deps));
    auto& states = recordStates();
    runQuery("apple");
    EXPECT_EQ(search_->value().errorMessage, std::nullopt);
    EXPECT_EQ(search_->value().resultNodeIds, QStringList{"id-apple pie"});
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front().statusMessage, "Preparing semantic index (local-hash-384)...");
}

struct SettingCase {
    const char* name;
    QJsonObject settings;
    QString model;
};

// The settings file of a temporary data folder.
class ResolveEmbeddingModelTest : public ::testing::TestWithParam<SettingCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        ActiveMasterKey::clear();
        setDataDirectoryLookup([path = folder_.path()] { return path; });
    }
    void TearDown() override { setDataDirectoryLookup({}); }

    QTemporaryDir folder_;
};

TEST_P(ResolveEmbeddingModelTest, ReadsTheSettingsFile) {
    // The lambda turns the void write into a task with a value. The settings come in as a
    // parameter, so the coroutine frame holds its own copy while the write is under way.
    auto written = waitForOutcome([](QJsonObject settings) -> QCoro::Task<bool> {
        co_await AppSettingsFile::write(settings);
        co_return true;
    }(GetParam().settings));
    ASSERT_FALSE(written.error) << written.error->toStdString();
    auto outcome = waitForOutcome(SemanticSearchNotifier::resolveEmbeddingModel());
    ASSERT_FALSE(outcome.error) << outcome.error->toStdString();
    EXPECT_EQ(outcome.value, GetParam().model);
}

// A string is taken as it stands; a missing key, null, a number and an object all fall back to the
// built-in model.
INSTANTIATE_TEST_SUITE_P(
    Settings, ResolveEmbeddingModelTest,
    ::testing::Values(SettingCase{"absent", QJsonObject{}, QString("local-hash-384")},
                      SettingCase{"onnx", QJsonObject{{"ai_embedding_model", "all-minilm-l6-v2"}},
                                  QString("all-minilm-l6-v2")},
                      SettingCase{"null", QJsonObject{{"ai_embedding_model", QJsonValue::Null}},
                                  QString("local-hash-384")},
                      SettingCase{"number", QJsonObject{{"ai_embedding_model", 3}}, QString("local-hash-384")},
                      SettingCase{"object", QJsonObject{{"ai_embedding_model", QJsonObject{{"id", "x"}}}},
                                  QString("local-hash-384")}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

class SearchNavigationTest : public SemanticSearchTest {
protected:
    void SetUp() override {
        SemanticSearchTest::SetUp();
        auto engine = std::make_shared<ScriptedEngine>();
        engine->vectors.insert("q", {1, 0});
        addNodes({"a", "b", "c"});
        // The larger the second component, the further from the query {1, 0}: similarities are
        // about 0.995, 0.981 and 0.958, which fixes the order a, b, c.
        storeVector("id-a", {1, 0.1f});
        storeVector("id-b", {1, 0.2f});
        storeVector("id-c", {1, 0.3f});
        makeSearch(engine);
        runQuery("q");
        ASSERT_EQ(search_->value().resultNodeIds, (QStringList{"id-a", "id-b", "id-c"}));
    }
    // Sets the position directly, bypassing selectResult. nullopt clears the selection here and
    // does not mean that the old one is kept.
    void select(std::optional<int> index) {
        search_->set(search_->value().copyWith({.currentIndex = index}));
    }
};

TEST_F(SearchNavigationTest, NextAndPreviousWrapAround) {
    select(2);
    search_->nextResult();
    EXPECT_EQ(search_->value().currentIndex, 0);
    search_->previousResult();
    EXPECT_EQ(search_->value().currentIndex, 2);
    // With nothing selected, previous starts from the last result and next from the first.
    select(std::nullopt);
    search_->previousResult();
    EXPECT_EQ(search_->value().currentIndex, 2);
    select(std::nullopt);
    search_->nextResult();
    EXPECT_EQ(search_->value().currentIndex, 0);
}

TEST_F(SearchNavigationTest, WithoutResultsNavigationAndTrimmingDoNothing) {
    search_->clearQuery();
    auto& states = recordStates();
    search_->nextResult();
    search_->previousResult();
    search_->retainOnlyExistingResults({});
    EXPECT_TRUE(states.empty());
}

TEST_F(SearchNavigationTest, TrimmingKeepsTheSelectionOnlyWhileItStays) {
    select(2);
    auto& states = recordStates();
    search_->retainOnlyExistingResults({"id-a", "id-b", "id-c", "other"});
    EXPECT_TRUE(states.empty());
    search_->retainOnlyExistingResults({"id-a", "id-c"});
    EXPECT_EQ(search_->value().resultNodeIds, (QStringList{"id-a", "id-c"}));
    // The selection follows the node and not the position: id-c was at 2 and moves to 1 when id-b
    // goes.
    EXPECT_EQ(search_->value().currentIndex, 1);
    search_->retainOnlyExistingResults({"id-a"});
    EXPECT_EQ(search_->value().resultNodeIds, QStringList{"id-a"});
    EXPECT_FALSE(search_->value().currentIndex);
    EXPECT_FALSE(search_->value().selectedResultId());
}

// The same query runs again after every edit of the map: the result the user stepped to stays
// selected while it is still a result; another query starts at the best match.
struct RerunCase {
    const char* name;
    int selected;
    const char* query;
    bool dropSelected;
    std::optional<int> expected;
};

class SearchRerunTest : public SearchNavigationTest, public ::testing::WithParamInterface<RerunCase> {};

TEST_P(SearchRerunTest, KeepsTheSelectedResultOnlyForTheSameQuery) {
    const RerunCase& c = GetParam();
    select(c.selected);
    // Stored orthogonal to the query, id-c scores 0 and drops out of the results. The node is
    // fixed, so this goes with selected = 2.
    if (c.dropSelected)
        storeVector("id-c", {0, 1});
    runQuery(QString::fromUtf8(c.query));
    EXPECT_EQ(search_->value().currentIndex, c.expected);
}

// other_query has the same hits as "q", since the search trims the text, but the stored query
// differs by the space, so the selection starts again at 0. In selected_gone the query is the same
// and the result has vanished, which also gives 0.
INSTANTIATE_TEST_SUITE_P(Cases, SearchRerunTest,
                         ::testing::Values(RerunCase{"same_query", 2, "q", false, 2},
                                           RerunCase{"same_query_first", 0, "q", false, 0},
                                           RerunCase{"selected_gone", 2, "q", true, 0},
                                           RerunCase{"other_query", 2, " q", false, 0}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(SearchNavigationTest, SelectResultTakesAResultOrNoneAndIgnoresOtherIds) {
    auto& states = recordStates();
    search_->selectResult(QStringLiteral("id-c"));
    EXPECT_EQ(search_->value().currentIndex, 2);
    // Selecting the current result again or an unknown id publishes nothing, so one state is
    // recorded up to here.
    search_->selectResult(QStringLiteral("id-c"));
    search_->selectResult(QStringLiteral("not-a-result"));
    EXPECT_EQ(states.size(), 1u);
    EXPECT_EQ(search_->value().currentIndex, 2);
    search_->selectResult(std::nullopt);
    EXPECT_FALSE(search_->value().currentIndex);
    EXPECT_EQ(states.size(), 2u);
}

TEST_F(SemanticSearchTest, TheFamilyMakesOneSearchPerSheetAndDisposesUnwatchedOnes) {
    platform::StateScope scope;
    auto& family = semanticSearchFamilyProvider.in(scope);
    auto& first = family.get({"m1", "s1"});
    EXPECT_EQ(&family.get({"m1", "s1"}), &first);
    EXPECT_NE(&family.get({"m1", "s2"}), &first);
    EXPECT_EQ(first.scope().sheetId, "s1");
    {
        auto watch = first.watch(nullptr, [] {});
        // Unwatched searches are disposed of when events run; the watch keeps this one alive.
        drainEvents();
        EXPECT_TRUE(family.contains({"m1", "s1"}));
    }
    // The watch ended with its block, so this turn disposes of the search and first must not be
    // used afterwards.
    drainEvents();
    EXPECT_FALSE(family.contains({"m1", "s1"}));
}

}  // namespace
}  // namespace idealoom::testing
