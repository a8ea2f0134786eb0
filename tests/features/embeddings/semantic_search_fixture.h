/*
 * Gives the semantic search tests a real database, a search built to order and an engine that can
 * be scripted to fail or wait. A test adds nodes, may store vectors, calls makeSearch and then
 * runs a query, either to its end with runQuery or by holding the task of updateQuery while a gate
 * is closed. recordStates and recordTask collect what is published; recordStates needs the search
 * to exist first. A scripted engine reaches the search through a forwarding wrapper, so its
 * counters stay readable in the test.
 */
#pragma once

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <array>
#include <memory>

#include "core/crypto/active_master_key.h"
#include "core/crypto/master_key.h"
#include "core/storage/app_database.h"
#include "core/storage/embedding_store.h"
#include "core/storage/node_store.h"
#include "features/embeddings/embedding_task_notifier.h"
#include "features/embeddings/local_embedding_engine.h"
#include "features/embeddings/semantic_search_notifier.h"
#include "features/embeddings/vector_codec.h"
#include "support/async_helpers.h"

namespace idealoom::testing {

// Vectors chosen by text (the hashing engine for any other text); optionally fails at the k-th
// embedding or waits behind a gate before answering it.
class ScriptedEngine final : public EmbeddingEngine {
public:
    QHash<QString, Embedding> vectors;
    // Call numbers start at 1, so -1 matches no call. With failAtCall at 2 the first embedding
    // succeeds and the second throws.
    int failAtCall = -1;
    int gateAtCall = -1;
    Gate* gate = nullptr;
    int calls = 0;
    bool initializeResult = true;
    int initializeCalls = 0;
    Gate* initializeGate = nullptr;
    bool initialized = false;

    QCoro::Task<bool> initialize() override {
        // Counted before the gate, so a load that is still waiting already shows; initialized
        // changes after it, so embedText keeps throwing until the gate opens.
        ++initializeCalls;
        if (initializeGate) {
            auto waiting = passThrough(initializeGate);
            co_await waiting;
        }
        initialized = initializeResult;
        co_return initializeResult;
    }
    QCoro::Task<Embedding> embedText(QString text) override {
        if (!initialized)
            throw EmbeddingStateError("ScriptedEngine not initialised");
        // The number is kept in a local because other calls may raise the counter while this one
        // waits at the gate.
        const int call = ++calls;
        if (call == gateAtCall && gate) {
            auto waiting = passThrough(gate);
            co_await waiting;
        }
        if (call == failAtCall)
            throw std::runtime_error("embedding exploded");
        if (vectors.contains(text))
            co_return vectors.value(text);
        co_return LocalEmbeddingEngine().embedText(text);
    }
    QCoro::Task<void> dispose() override { co_return; }
};

// A real encrypted database in a temporary folder with one search over map "m1", sheet "s1".
class SemanticSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        std::array<unsigned char, MasterKey::kLength> key{};
        key.fill(0x5a);
        ActiveMasterKey::set(MasterKey::fromBytes(key));
        AppDatabase::Options options;
        options.dataDirectory = [path = folder_.path()] { return path; };
        db_ = std::make_shared<AppDatabase>(std::move(options));
        task_ = std::make_unique<EmbeddingTaskNotifier>();
    }

    // The order matters: the callbacks go first because they write into this fixture, then the
    // search, and the drained events can still use the database before it is let go. The key is
    // cleared last, after the database that was created while it was active.
    void TearDown() override {
        subscriptions_.clear();
        search_.reset();
        drainEvents();
        db_.reset();
        ActiveMasterKey::clear();
    }

    // A search whose engine is `engine` (or the real engine for the model when null).
    SemanticSearchNotifier& makeSearch(std::shared_ptr<ScriptedEngine> engine = nullptr,
                                       QString model = QStringLiteral("local-hash-384")) {
        SemanticSearchNotifier::Dependencies deps;
        deps.database = [db = db_] { return db; };
        deps.task = task_.get();
        // The captures live in the lambda object and not in the coroutine's frame, so that object
        // must outlive a read waiting at modelGate_. modelReads_ rises before the wait.
        deps.resolveModel = [this, model]() -> QCoro::Task<QString> {
            ++modelReads_;
            if (modelGate_) {
                auto waiting = passThrough(modelGate_);
                co_await waiting;
            }
            co_return model;
        };
        if (engine) {
            deps.createEngine = [engine, this](const QString&) -> std::unique_ptr<EmbeddingEngine> {
                ++enginesMade_;
                return std::make_unique<Forwarding>(engine);
            };
        }
        search_ = std::make_unique<SemanticSearchNotifier>(SemanticSearchScope{"m1", "s1"}, std::move(deps));
        return *search_;
    }

    void addNodes(const QStringList& texts, const QString& sheetId = QStringLiteral("s1")) {
        std::vector<NodesCompanion> records;
        for (const QString& text : texts) {
            NodesCompanion record;
            // The id comes from the text alone, so two nodes of one test need different texts,
            // even on different sheets. No vector is set, which leaves the node for the index run
            // to embed.
            record.id = QStringLiteral("id-") + text;
            record.mapId = QStringLiteral("m1");
            record.sheetId = sheetId;
            record.nodeText = text;
            record.createdAt = LocalDateTime::fromSecsSinceEpoch(1000);
            record.modifiedAt = LocalDateTime::fromSecsSinceEpoch(1000);
            records.push_back(record);
        }
        complete(db_->nodes().upsertAll(records));
    }

    void storeVector(const QString& nodeId, const Embedding& vector) {
        complete(db_->embeddings().store(nodeId, encodeEmbedding(vector)));
    }

    QSet<QString> embeddedIds() {
        QSet<QString> ids;
        for (const DbNode& row : valueOf(db_->embeddings().embeddedNodesOfSheet(QStringLiteral("s1"))))
            ids.insert(row.id);
        return ids;
    }

    void runQuery(const QString& text) { complete(search_->updateQuery(text)); }

    // Lets a started search run until it asks the engine for its first vector: it hands the event
    // loop a turn after saying that it prepares (at most 5 s).
    static void runToFirstEmbedding(const ScriptedEngine& engine) {
        QElapsedTimer waited;
        waited.start();
        // Gives up quietly at the limit, so a caller that depends on the embedding having begun
        // should check it.
        while (engine.calls == 0 && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // Every state the search publishes, from now on.
    std::vector<SemanticSearchState>& recordStates() {
        // The list is returned by reference and grows as states arrive. watch does not report the
        // current state, so it starts empty; calling this twice would record each state twice.
        subscriptions_.push_back(search_->watch(nullptr, [this](const SemanticSearchState& s) { states_.push_back(s); }));
        return states_;
    }
    std::vector<EmbeddingTaskState>& recordTask() {
        subscriptions_.push_back(task_->watch(nullptr, [this](const EmbeddingTaskState& s) { tasks_.push_back(s); }));
        return tasks_;
    }

    // Waits for the task and rethrows a failure as runtime_error with the same message, so an
    // unexpected error fails the test instead of being lost.
    template <typename T>
    static T valueOf(QCoro::Task<T> task) {
        auto outcome = waitForOutcome(std::move(task));
        if (outcome.error)
            throw std::runtime_error(outcome.error->toStdString());
        return std::move(*outcome.value);
    }
    static void complete(QCoro::Task<void> task) {
        // valueOf needs a value, so the void task is wrapped in one that returns true. It goes in
        // as a parameter and thus lives in the coroutine's own frame.
        auto wrapped = [](QCoro::Task<void> inner) -> QCoro::Task<bool> {
            co_await inner;
            co_return true;
        };
        valueOf(wrapped(std::move(task)));
    }

    QTemporaryDir folder_;
    std::shared_ptr<AppDatabase> db_;
    std::unique_ptr<EmbeddingTaskNotifier> task_;
    std::unique_ptr<SemanticSearchNotifier> search_;
    Gate* modelGate_ = nullptr;
    int modelReads_ = 0;
    int enginesMade_ = 0;

private:
    // The search owns its engine; the test keeps the script.
    class Forwarding final : public EmbeddingEngine {
    public:
        explicit Forwarding(std::shared_ptr<ScriptedEngine> inner) : inner_(std::move(inner)) {}
        QCoro::Task<bool> initialize() override { return inner_->initialize(); }
        QCoro::Task<Embedding> embedText(QString text) override { return inner_->embedText(std::move(text)); }
        QCoro::Task<void> dispose() override { return inner_->dispose(); }

    private:
        std::shared_ptr<ScriptedEngine> inner_;
    };

    std::vector<platform::Subscription> subscriptions_;
    std::vector<SemanticSearchState> states_;
    std::vector<EmbeddingTaskState> tasks_;
};

}  // namespace idealoom::testing
