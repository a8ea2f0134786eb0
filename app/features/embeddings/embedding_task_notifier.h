#pragma once

#include <functional>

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

    // The running index build's own stop, registered by the search that runs it; dropped when the
    // task ends (done, error, canceled, reset) and replaced by the next build.
    void setCancelHandler(std::function<void()> cancel);
    // Stops the running index build through its search, and marks the task canceled.
    void cancelRunning();

    // "Indexing nodes <i>/<n> (<p>%)", p rounded half away from zero.
    static QString progressMessage(int processed, int total);

private:
    std::function<void()> cancel_;
};

inline const platform::Provider<EmbeddingTaskNotifier> embeddingTaskProvider{
    [] { return std::make_unique<EmbeddingTaskNotifier>(); }};

}  // namespace idealoom
