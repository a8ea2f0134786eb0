#pragma once

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "features/embeddings/embedding_engine.h"
#include "features/embeddings/semantic_search_state.h"
#include "platform/state/family.h"
#include "platform/state/provider.h"
#include "platform/state/state_holder.h"

namespace idealoom {

class AppDatabase;
class EmbeddingTaskNotifier;
struct NodeTextToEmbed;

struct SemanticSearchScope {
    QString mapId;
    QString sheetId;
    friend bool operator==(const SemanticSearchScope&, const SemanticSearchScope&) = default;
    friend bool operator<(const SemanticSearchScope& a, const SemanticSearchScope& b) {
        return a.mapId != b.mapId ? a.mapId < b.mapId : a.sheetId < b.sheetId;
    }
};

// One sheet's semantic search: embeds the sheet's nodes that have no stored vector (one at a time,
// each stored at once, progress after every node), then ranks the stored vectors against the
// query. A newer query or a cancel makes a running search stale; a stale run writes nothing.
class SemanticSearchNotifier : public platform::StateHolder<SemanticSearchState> {
public:
    struct Dependencies {
        std::function<std::shared_ptr<AppDatabase>()> database;
        QPointer<EmbeddingTaskNotifier> task;
        // Empty: the settings file's `ai_embedding_model`, else "local-hash-384".
        std::function<QCoro::Task<QString>()> resolveModel{};
        // Empty: createEmbeddingEngine.
        std::function<std::unique_ptr<EmbeddingEngine>(const QString& model)> createEngine{};
    };

    SemanticSearchNotifier(SemanticSearchScope scope, Dependencies dependencies);
    ~SemanticSearchNotifier() override;

    const SemanticSearchScope& scope() const { return scope_; }

    // Completes when the run ends; never throws (a failure becomes the error line).
    QCoro::Task<void> updateQuery(QString text);
    void cancelBackgroundTask();
    void clearQuery();
    void nextResult();
    void previousResult();
    void retainOnlyExistingResults(const QSet<QString>& nodeIds);
    // Makes that result the selected one, or selects none; an id that is not a result changes
    // nothing. The canvas hands back the result it shows when results hidden by folds moved it.
    void selectResult(const std::optional<QString>& nodeId);

    // The model name the search uses: the settings file's text, or "local-hash-384" when the
    // setting is missing or not text.
    static QCoro::Task<QString> resolveEmbeddingModel();

private:
    struct Run;
    struct Embedded;
    static QCoro::Task<void> search(QPointer<SemanticSearchNotifier> self, QString text, quint64 generation);
    static QCoro::Task<std::shared_ptr<EmbeddingEngine>> getEngine(QPointer<SemanticSearchNotifier> self,
                                                                   QString model);
    static QCoro::Task<bool> ensureEmbeddings(QPointer<SemanticSearchNotifier> self, Run& run);
    // Embeds the rows one by one and stores them in batches; false when the run stopped first.
    static QCoro::Task<bool> embedRows(QPointer<SemanticSearchNotifier> self, Run& run,
                                       const std::vector<NodeTextToEmbed>& rows, SemanticSearchState next,
                                       Embedded& embedded);
    // The stored vectors of the sheet ranked against the query, read a part a turn.
    static QCoro::Task<QStringList> rankStoredVectors(QPointer<SemanticSearchNotifier> self, const Run& run,
                                                      Embedding query);
    SemanticSearchState startIndexing(Run& run, int n);
    // The ranked nodes of a finished run, keeping the node the user stepped to when the same
    // query runs again.
    void showResults(const Run& run, const QStringList& results);
    bool isCurrent(quint64 generation) const { return generation_ == generation; }

    SemanticSearchScope scope_;
    Dependencies deps_;
    std::shared_ptr<EmbeddingEngine> engine_;
    QString engineModel_;
    // The outcome of the cached engine's initialize, none while it runs: a second run waits for
    // it instead of embedding with an engine that is still loading.
    std::shared_ptr<platform::StateHolder<std::optional<bool>>> engineInitialized_;
    bool cancelRequested_ = false;
    quint64 generation_ = 0;
};

using SemanticSearchFamily = platform::Family<SemanticSearchScope, SemanticSearchNotifier>;

// One auto-disposed search per (map, sheet), over the session's database and the program-wide task.
extern const platform::Provider<SemanticSearchFamily> semanticSearchFamilyProvider;

SemanticSearchNotifier& semanticSearchProvider(const QString& mapId, const QString& sheetId);

}  // namespace idealoom
