#include "features/embeddings/semantic_search_notifier.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QJsonValue>
#include <chrono>
#include <exception>
#include <iterator>
#include <utility>
#include <vector>

#include "core/logging/logger.h"
#include "core/storage/app_database.h"
#include "core/storage/app_settings_file.h"
#include "core/storage/database_holder.h"
#include "core/storage/embedding_store.h"
#include "core/util/exception_text.h"
#include "features/embeddings/embedding_core.h"
#include "features/embeddings/embedding_task_notifier.h"
#include "features/embeddings/semantic_ranking.h"
#include "features/embeddings/vector_codec.h"
#include "platform/async/detached.h"
#include "platform/async/signal_wait.h"
#include "platform/async/time_limit.h"

namespace idealoom {
namespace {

// A long index run hands the event loop a turn after embedding this long, so the window keeps
// painting and the cancel button stays live while a large sheet is embedded.
constexpr qint64 kSliceMilliseconds = 12;
// The most vectors one transaction stores. Each turn ends with the transaction of what it
// embedded: a commit (a sync of the file) costs as much as a few hundred vectors, so a turn
// stores a few hundred at once, and rows that grow by a vector each keep the batch from growing
// much larger within a frame's budget.
constexpr std::size_t kBatchRows = 400;
// The sheet's rows are read this many at a time, one part a turn (the vectors a part at a time
// too): the reads of a large sheet decrypt thousands of pages.
constexpr int kReadRows = 2000;
constexpr int kRankRows = 1000;

// A turn of the event loop: what was set so far is painted, and input is answered.
QCoro::Task<void> handOverTurn() {
    co_await platform::delay(std::chrono::milliseconds(0));
}

QCoro::Task<void> disposeDetached(std::shared_ptr<EmbeddingEngine> engine) { co_await engine->dispose(); }

class SearchGoneError : public std::runtime_error {
public:
    SearchGoneError() : std::runtime_error("semantic search disposed") {}
};

}  // namespace

struct SemanticSearchNotifier::Run {
    QString text;
    quint64 generation = 0;
    std::shared_ptr<AppDatabase> database;
    QPointer<EmbeddingTaskNotifier> task;
    std::shared_ptr<EmbeddingEngine> engine;
    // The query the state held when this run began: the same one again is a rerun.
    QString previousQuery;
    bool indexStarted = false;
    bool backfilled = false;
    // Set when the sheet had no stored vector before this run embedded all of its nodes: the
    // vectors stored are then these, and ranking needs no second read of the rows, which with a
    // vector each span two pages apiece.
    std::optional<std::vector<NodeEmbedding>> sheetVectors;
};

// What an index run has embedded: the vectors not stored yet, and those stored when the sheet
// had none before (keepMade), for the ranking.
struct SemanticSearchNotifier::Embedded {
    bool keepMade = false;
    std::vector<NodeEmbeddingUpdate> pending;
    std::vector<NodeEmbedding> made;
};

SemanticSearchNotifier::SemanticSearchNotifier(SemanticSearchScope scope, Dependencies dependencies)
    : StateHolder(SemanticSearchState{}, platform::DisposePolicy::autoDispose),
      scope_(std::move(scope)),
      deps_(std::move(dependencies)) {
    if (!deps_.resolveModel)
        deps_.resolveModel = resolveEmbeddingModel;
    if (!deps_.createEngine)
        deps_.createEngine = createEmbeddingEngine;
    onDispose([this] {
        if (auto engine = std::exchange(engine_, nullptr))
            platform::spawnDetached(disposeDetached(std::move(engine)));
    });
}

SemanticSearchNotifier::~SemanticSearchNotifier() = default;

QCoro::Task<QString> SemanticSearchNotifier::resolveEmbeddingModel() {
    const QJsonObject settings = co_await AppSettingsFile::read();
    const QJsonValue model = settings.value(QStringLiteral("ai_embedding_model"));
    if (model.isString())
        co_return model.toString();
    // A stored value of another kind names no model: search goes on with the built-in engine.
    if (!model.isUndefined() && !model.isNull())
        logWarn(QStringLiteral("[search] the setting ai_embedding_model is not text; using %1")
                    .arg(QLatin1String(kLocalHashEmbeddingModel)));
    co_return QString::fromLatin1(kLocalHashEmbeddingModel);
}

QCoro::Task<void> SemanticSearchNotifier::updateQuery(QString text) {
    const quint64 generation = ++generation_;
    cancelRequested_ = false;
    return search(QPointer<SemanticSearchNotifier>(this), std::move(text), generation);
}

QCoro::Task<void> SemanticSearchNotifier::search(QPointer<SemanticSearchNotifier> self, QString text,
                                                 quint64 generation) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        self->set(SemanticSearchState{});
        co_return;
    }
    Run run;
    run.text = text;
    run.generation = generation;
    try {
        // Read before anything changes; a stale run (a newer query or a cancel came meanwhile)
        // must not put its own "Preparing" state back.
        auto resolving = self->deps_.resolveModel();
        const QString model = co_await resolving;
        if (!self || !self->isCurrent(generation))
            co_return;
        run.database = self->deps_.database();
        run.task = self->deps_.task;
        run.previousQuery = self->value().query;
        self->set(self->value().copyWith({.query = text,
                                          .isSearching = true,
                                          .statusMessage = QStringLiteral("Preparing semantic index (%1)...").arg(model),
                                          .errorMessage = std::optional<QString>()}));
        // The bar says so in the next frame: the reads below take a while on a large sheet.
        auto turn = handOverTurn();
        co_await turn;
        if (!self || !self->isCurrent(generation))
            co_return;

        auto gettingEngine = getEngine(self, model);
        run.engine = co_await gettingEngine;
        if (!self || !self->isCurrent(generation))
            co_return;

        auto indexing = ensureEmbeddings(self, run);
        run.backfilled = co_await indexing;
        if (!self)
            co_return;
        if (!self->isCurrent(generation) || self->cancelRequested_) {
            // The cancel (or the newer query) has written the search state already.
            // A task that is no longer running belongs to that cancel or to a newer run.
            if (run.backfilled && run.task && run.task->value().isRunning)
                run.task->reportCanceled();
            co_return;
        }

        self->set(self->value().copyWith({.statusMessage = QStringLiteral("Ranking results...")}));
        if (run.backfilled && run.task)
            run.task->reportRanking();
        auto embedding = run.engine->embedText(canonicalQueryText(trimmed));
        const Embedding query = co_await embedding;
        if (!self)
            co_return;
        QStringList results;
        if (run.sheetVectors) {
            results = rankBySimilarity(query, *run.sheetVectors);
        } else {
            auto ranking = rankStoredVectors(self, run, query);
            results = co_await ranking;
        }
        if (!self || !self->isCurrent(generation)) {
            // Stopped while it ranked (the read of the vectors, or an engine's own wait): the
            // task it moved to ranking must not stay there, busy, for a run that is over.
            if (run.backfilled && run.task && run.task->value().phase == EmbeddingTaskPhase::ranking)
                run.task->reportCanceled();
            co_return;
        }

        self->showResults(run, results);
    } catch (...) {
        const auto error = std::current_exception();
        logError(QStringLiteral("[search] semantic search failed"), error);
        if (!self || !self->isCurrent(generation))
            co_return;
        const QString reason = exceptionText(error, QStringLiteral("Unknown error"));
        // A run that stopped inside its index run ends the task too, so that no cancel button
        // stays live for a run that is over.
        if ((run.backfilled || run.indexStarted) && run.task)
            run.task->reportError(reason);
        self->set(self->value().copyWith({.isSearching = false,
                                          .isBackfilling = false,
                                          .statusMessage = std::optional<QString>(),
                                          .errorMessage = QStringLiteral("Semantic search failed: ") + reason}));
    }
}

void SemanticSearchNotifier::showResults(const Run& run, const QStringList& results) {
    if (run.task) {
        if (run.backfilled)
            run.task->reportDone();
        else
            run.task->reset();
    }
    const bool found = !results.isEmpty();
    std::optional<int> current = found ? std::optional<int>(0) : std::nullopt;
    // The same query run again (after every edit of the map) keeps the node the user
    // stepped to, so that an edit, or the unfolding that reveals a result, does not send
    // the selection back to the best match.
    const SemanticSearchState& before = value();
    if (const auto selected = before.selectedResultId(); selected && run.previousQuery == run.text) {
        if (const qsizetype at = results.indexOf(*selected); at >= 0)
            current = int(at);
    }
    set(value().copyWith(
        {.query = run.text,
         .resultNodeIds = results,
         .currentIndex = current,
         .isSearching = false,
         .isBackfilling = false,
         .progress = 0.0,
         .processedNodes = 0,
         .totalNodes = 0,
         .statusMessage = found ? std::optional<QString>() : QStringLiteral("No semantic matches"),
         .errorMessage = std::optional<QString>()}));
}

// Tells the task and the search state that `n` nodes are to be embedded; the state to show
// before the first one.
SemanticSearchState SemanticSearchNotifier::startIndexing(Run& run, int n) {
    run.indexStarted = true;
    if (run.task) {
        run.task->reportStart(n);
        // The settings screen's card stops this build through the search's own cancel.
        run.task->setCancelHandler([guard = QPointer<SemanticSearchNotifier>(this)] {
            if (guard)
                guard->cancelBackgroundTask();
        });
    }
    return value().copyWith({.isBackfilling = true,
                             .progress = 0.0,
                             .processedNodes = 0,
                             .totalNodes = n,
                             .statusMessage = QStringLiteral("Indexing nodes 0/%1...").arg(n)});
}

QCoro::Task<std::shared_ptr<EmbeddingEngine>> SemanticSearchNotifier::getEngine(QPointer<SemanticSearchNotifier> self,
                                                                                QString model) {
    if (self->engine_ && self->engineModel_ == model) {
        std::shared_ptr<EmbeddingEngine> cached = self->engine_;
        const auto initialized = self->engineInitialized_;
        while (initialized && !initialized->value().has_value()) {
            co_await platform::nextSignal(initialized.get(), &platform::StateHolderBase::changed);
        }
        // A failed engine is handed out too: it answers with its own load error.
        co_return cached;
    }
    if (auto previous = std::exchange(self->engine_, nullptr)) {
        auto disposing = previous->dispose();
        co_await disposing;
        if (!self)
            throw SearchGoneError();
    }
    std::shared_ptr<EmbeddingEngine> engine = self->deps_.createEngine(model);
    // Cached before it is ready: a failed engine stays, so a retry with the same model reuses it.
    self->engine_ = engine;
    self->engineModel_ = model;
    const auto initialized = std::make_shared<platform::StateHolder<std::optional<bool>>>(std::nullopt);
    self->engineInitialized_ = initialized;
    auto initializing = engine->initialize();
    const bool ready = co_await initializing;
    initialized->set(ready);
    if (!ready)
        throw EmbeddingStateError(("Embedding model failed to load: " + model).toStdString());
    co_return engine;
}

QCoro::Task<bool> SemanticSearchNotifier::ensureEmbeddings(QPointer<SemanticSearchNotifier> self, Run& run) {
    const QString sheetId = self->scope_.sheetId;
    std::vector<NodeTextToEmbed> rows;
    bool hadStoredVectors = false;
    for (std::optional<qint64> after;;) {
        auto reading = run.database->embeddings().textsToEmbedOfSheet(sheetId, after, kReadRows);
        SheetTextsToEmbed part = co_await reading;
        if (!self || !self->isCurrent(run.generation))
            co_return false;
        rows.insert(rows.end(), std::make_move_iterator(part.rows.begin()),
                    std::make_move_iterator(part.rows.end()));
        hadStoredVectors = hadStoredVectors || part.anyStored;
        if (!part.resumeAfter)
            break;
        after = part.resumeAfter;
        auto turn = handOverTurn();
        co_await turn;
        if (!self || !self->isCurrent(run.generation))
            co_return false;
    }
    if (rows.empty())
        co_return false;
    Embedded embedded{.keepMade = !hadStoredVectors};
    if (embedded.keepMade)
        embedded.made.reserve(rows.size());

    SemanticSearchState next = self->startIndexing(run, int(rows.size()));
    std::exception_ptr failure;
    bool stopped = false;
    try {
        auto embedding = embedRows(self, run, rows, std::move(next), embedded);
        stopped = !co_await embedding;
    } catch (...) {
        failure = std::current_exception();
    }
    // Vectors made while the run was current are kept, as if each had been stored at once: a
    // cancel leaves the nodes embedded so far stored, and the next search embeds only the rest.
    if (!embedded.pending.empty()) {
        try {
            std::vector<NodeEmbeddingUpdate> batch = std::exchange(embedded.pending, {});
            auto storing = run.database->embeddings().storeAll(batch);
            co_await storing;
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    if (stopped || !self)
        co_return true;
    if (embedded.keepMade)
        run.sheetVectors = std::move(embedded.made);
    if (self->isCurrent(run.generation))
        self->set(self->value().copyWith({.isBackfilling = false,
                                          .progress = 1.0,
                                          .statusMessage = QStringLiteral("Semantic index updated")}));
    co_return true;
}

QCoro::Task<bool> SemanticSearchNotifier::embedRows(QPointer<SemanticSearchNotifier> self, Run& run,
                                                    const std::vector<NodeTextToEmbed>& rows,
                                                    SemanticSearchState next, Embedded& embedded) {
    // Vectors go to the database in batches, one transaction each: a commit per node would cost
    // a sync of the file per node. A batch is stored before every turn of the event loop, so no
    // one else ever sees a node counted as processed whose vector is not stored yet.
    std::vector<NodeEmbeddingUpdate>& pending = embedded.pending;
    const int n = int(rows.size());
    QElapsedTimer slice;
    slice.start();
    for (int i = 0;;) {
        // Checked before the write: a cancel told of the last node's progress must not be
        // overwritten by that progress.
        if (!self->isCurrent(run.generation) || self->cancelRequested_)
            co_return false;
        self->set(next);
        if (i == n)
            co_return true;

        const NodeTextToEmbed& row = rows[std::size_t(i)];
        auto embedding = run.engine->embedText(nodeEmbeddingText(row.nodeText, row.detailHtml, row.noteHtml));
        const Embedding vector = co_await embedding;
        // A stale run stores nothing more either: the newer run embeds this node itself.
        if (!self || !self->isCurrent(run.generation))
            co_return false;
        pending.push_back({row.nodeId, encodeEmbedding(vector)});

        ++i;
        if (run.task)
            run.task->reportProgress(i, n);
        const bool pause = slice.elapsed() >= kSliceMilliseconds || pending.size() >= kBatchRows;
        if (pause || i == n) {
            std::vector<NodeEmbeddingUpdate> batch = std::exchange(pending, {});
            auto storing = run.database->embeddings().storeAll(batch);
            co_await storing;
            if (embedded.keepMade)
                embedded.made.insert(embedded.made.end(), std::make_move_iterator(batch.begin()),
                                     std::make_move_iterator(batch.end()));
            if (!self || !self->isCurrent(run.generation))
                co_return false;
        }
        if (pause && i < n) {
            auto pausing = handOverTurn();
            co_await pausing;
            slice.restart();
            // A cancel, a newer query or the end of the holder may have come during the pause.
            if (!self || !self->isCurrent(run.generation) || self->cancelRequested_)
                co_return false;
        }
        // The current state: a selection moved meanwhile is kept.
        next = self->value().copyWith({.progress = double(i) / double(n),
                                       .processedNodes = i,
                                       .totalNodes = n,
                                       .statusMessage = EmbeddingTaskNotifier::progressMessage(i, n)});
    }
}

QCoro::Task<QStringList> SemanticSearchNotifier::rankStoredVectors(QPointer<SemanticSearchNotifier> self,
                                                                   const Run& run, Embedding query) {
    const QString sheetId = self->scope_.sheetId;
    SimilarityRanking ranking(std::move(query));
    for (std::optional<qint64> after;;) {
        auto reading = run.database->embeddings().ofSheet(sheetId, after, kRankRows);
        const SheetEmbeddings part = co_await reading;
        ranking.add(part.rows);
        if (!part.resumeAfter)
            break;
        after = part.resumeAfter;
        auto turn = handOverTurn();
        co_await turn;
        // A newer query or a cancel makes the rest of the read pointless.
        if (!self || !self->isCurrent(run.generation))
            co_return QStringList();
    }
    co_return ranking.results();
}

void SemanticSearchNotifier::cancelBackgroundTask() {
    cancelRequested_ = true;
    ++generation_;
    const SemanticSearchState& state = value();
    if (!state.isSearching && !state.isBackfilling)
        return;
    if (state.isBackfilling && deps_.task)
        deps_.task->reportCanceled();
    set(value().copyWith(
        {.isSearching = false, .isBackfilling = false, .statusMessage = QStringLiteral("Operation canceled")}));
}

void SemanticSearchNotifier::clearQuery() {
    cancelBackgroundTask();
    set(SemanticSearchState{});
}

void SemanticSearchNotifier::nextResult() {
    const SemanticSearchState& state = value();
    if (!state.hasResults())
        return;
    const int count = int(state.resultNodeIds.size());
    set(state.copyWith({.currentIndex = (state.currentIndex.value_or(-1) + 1) % count}));
}

void SemanticSearchNotifier::previousResult() {
    const SemanticSearchState& state = value();
    if (!state.hasResults())
        return;
    const int count = int(state.resultNodeIds.size());
    set(state.copyWith({.currentIndex = (state.currentIndex.value_or(0) + count - 1) % count}));
}

void SemanticSearchNotifier::selectResult(const std::optional<QString>& nodeId) {
    const SemanticSearchState& state = value();
    std::optional<int> index;
    if (nodeId) {
        const qsizetype at = state.resultNodeIds.indexOf(*nodeId);
        if (at < 0)
            return;
        index = int(at);
    }
    if (state.selectedResultId() == nodeId && state.currentIndex == index)
        return;
    set(state.copyWith({.currentIndex = index}));
}

void SemanticSearchNotifier::retainOnlyExistingResults(const QSet<QString>& nodeIds) {
    const SemanticSearchState& state = value();
    if (!state.hasResults())
        return;
    const auto selected = state.selectedResultId();
    QStringList kept;
    for (const QString& id : state.resultNodeIds) {
        if (nodeIds.contains(id))
            kept.append(id);
    }
    if (kept.size() == state.resultNodeIds.size())
        return;
    std::optional<int> index;
    if (selected && kept.contains(*selected))
        index = int(kept.indexOf(*selected));
    set(state.copyWith({.resultNodeIds = kept, .currentIndex = index}));
}

const platform::Provider<SemanticSearchFamily> semanticSearchFamilyProvider{
    platform::Provider<SemanticSearchFamily>::Factory([](platform::StateScope& scope) {
        // Made first, so that the scope disposes them after the searches that use them.
        QPointer<DatabaseHolder> databases(&databaseProvider.in(scope));
        QPointer<EmbeddingTaskNotifier> task(&embeddingTaskProvider.in(scope));
        return std::make_unique<SemanticSearchFamily>([databases, task](const SemanticSearchScope& key) {
            SemanticSearchNotifier::Dependencies deps;
            deps.database = [databases]() -> std::shared_ptr<AppDatabase> {
                if (!databases)
                    throw std::runtime_error("The database is not available");
                return databases->database();
            };
            deps.task = task;
            return std::make_unique<SemanticSearchNotifier>(key, std::move(deps));
        });
    })};

SemanticSearchNotifier& semanticSearchProvider(const QString& mapId, const QString& sheetId) {
    return semanticSearchFamilyProvider().get(SemanticSearchScope{mapId, sheetId});
}

}  // namespace idealoom
