/*
 * Publishes the progress of an index run as a sequence of whole states. A start builds a fresh
 * state, and the later reports copy the current one and change the phase, the time and a few
 * fields, so the start time survives for the remaining-time estimate. The stop handler lives
 * beside the state, and the reports that end a run drop it.
 */
#include "features/embeddings/embedding_task_notifier.h"

#include <cmath>
#include <utility>

namespace idealoom {

using Phase = EmbeddingTaskPhase;

QString EmbeddingTaskNotifier::progressMessage(int processed, int total) {
    // A total of zero counts as 0% and avoids the division. With 1 of 8 the share is 12.5%, shown
    // as 13%.
    const double share = total > 0 ? double(processed) / double(total) : 0.0;
    const long percent = std::lround(share * 100.0);
    return QStringLiteral("Indexing nodes %1/%2 (%3%)").arg(processed).arg(total).arg(percent);
}

void EmbeddingTaskNotifier::reportStart(int total) {
    const LocalDateTime now = LocalDateTime::now();
    // Built from defaults, so counts and error text of the previous run vanish. The stop handler
    // is left alone here.
    EmbeddingTaskState next;
    next.phase = Phase::preparing;
    next.totalNodes = total;
    next.message = QStringLiteral("Preparing semantic index…");
    next.startedAt = now;
    next.updatedAt = now;
    next.isRunning = true;
    set(next);
}

void EmbeddingTaskNotifier::reportProgress(int processed, int total) {
    set(value().copyWith(Phase::indexing, true, LocalDateTime::now(),
                         {.processedNodes = processed, .totalNodes = total,
                          .message = progressMessage(processed, total)}));
}

// No longer marked as running, yet the stop handler is kept until the task ends.
void EmbeddingTaskNotifier::reportRanking() {
    set(value().copyWith(Phase::ranking, false, LocalDateTime::now(),
                         {.message = QStringLiteral("Ranking results…")}));
}

void EmbeddingTaskNotifier::reportDone() {
    cancel_ = {};
    set(value().copyWith(Phase::done, false, LocalDateTime::now(),
                         {.message = QStringLiteral("Semantic index ready")}));
}

void EmbeddingTaskNotifier::reportError(const QString& text) {
    cancel_ = {};
    set(value().copyWith(Phase::error, false, LocalDateTime::now(), {.errorMessage = text}));
}

void EmbeddingTaskNotifier::reportCanceled() {
    cancel_ = {};
    set(value().copyWith(Phase::canceled, false, LocalDateTime::now(),
                         {.message = QStringLiteral("Operation canceled")}));
}

void EmbeddingTaskNotifier::reset() {
    cancel_ = {};
    set(EmbeddingTaskState{});
}

void EmbeddingTaskNotifier::setCancelHandler(std::function<void()> cancel) { cancel_ = std::move(cancel); }

void EmbeddingTaskNotifier::cancelRunning() {
    // The handler is taken out before it is called, so it runs at most once even if it calls back
    // into this object.
    if (auto cancel = std::exchange(cancel_, {}))
        cancel();
    // Skipped when the handler has already reported an end itself.
    if (value().isRunning)
        reportCanceled();
}

}  // namespace idealoom
