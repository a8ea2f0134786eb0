#pragma once

#include "features/embeddings/embedding_task_state.h"
#include "platform/state/provider.h"
#include "platform/state/state_holder.h"

namespace idealoom {

// The one program-wide index run state, shown by the search bar's details sheet and by the
// settings screen's embedding card. Every report replaces the whole state.
class EmbeddingTaskNotifier : public platform::StateHolder<EmbeddingTaskState> {
public:
    EmbeddingTaskNotifier() = default;

    void reportStart(int total);
    // One more node embedded: "Indexing nodes <i>/<n> (<p>%)".
    void reportProgress(int processed, int total);
    void reportRanking();
    void reportDone();
    void reportError(const QString& text);
    void reportCanceled();
    void reset();

    // "Indexing nodes <i>/<n> (<p>%)", p rounded half away from zero.
    static QString progressMessage(int processed, int total);
};

inline const platform::Provider<EmbeddingTaskNotifier> embeddingTaskProvider{
    [] { return std::make_unique<EmbeddingTaskNotifier>(); }};

}  // namespace idealoom
