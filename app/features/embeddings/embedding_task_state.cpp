/*
 * Derives new run states from old ones and estimates the time left. Copies leave the source
 * untouched, and the estimate assumes that the remaining nodes take as long on average as those
 * already done.
 */
#include "features/embeddings/embedding_task_state.h"

#include <cmath>

namespace idealoom {

EmbeddingTaskState EmbeddingTaskState::copyWith(EmbeddingTaskPhase nextPhase, bool running, LocalDateTime updated,
                                                const Changes& changes) const {
    EmbeddingTaskState next = *this;
    next.phase = nextPhase;
    next.isRunning = running;
    next.updatedAt = updated;
    if (changes.processedNodes)
        next.processedNodes = *changes.processedNodes;
    if (changes.totalNodes)
        next.totalNodes = *changes.totalNodes;
    // Two layers of optional: an empty outer one keeps the old text, while an outer one holding an
    // empty inner one clears it.
    if (changes.message)
        next.message = *changes.message;
    if (changes.errorMessage)
        next.errorMessage = *changes.errorMessage;
    return next;
}

EmbeddingTaskState EmbeddingTaskState::copyWith(EmbeddingTaskPhase nextPhase, bool running,
                                                LocalDateTime updated) const {
    return copyWith(nextPhase, running, updated, Changes{});
}

std::optional<qint64> EmbeddingTaskState::etaSeconds(const LocalDateTime& now) const {
    const bool active = phase == EmbeddingTaskPhase::preparing || phase == EmbeddingTaskPhase::indexing ||
                        phase == EmbeddingTaskPhase::ranking;
    // These tests also protect the division below from a zero node count.
    if (!active || !startedAt || processedNodes <= 0 || totalNodes <= 0)
        return std::nullopt;
    const qint64 elapsed = now.toMSecsSinceEpoch() - startedAt->toMSecsSinceEpoch();
    if (elapsed <= 0)
        return std::nullopt;
    // With 10 of 50 nodes done in 20000 ms, a node takes 2000 ms, so the 40 left give 80 seconds.
    const double perNode = double(elapsed) / double(processedNodes);
    return qint64(std::round(double(totalNodes - processedNodes) * perNode / 1000.0));
}

QString EmbeddingTaskState::etaLabel(const LocalDateTime& now) const {
    const auto seconds = etaSeconds(now);
    if (!seconds)
        return QString();
    // 59 still reads "~59s left", 60 turns into "~1m left", and 90 rounds up to "~2m left".
    if (*seconds <= 59)
        return QStringLiteral("~%1s left").arg(*seconds);
    return QStringLiteral("~%1m left").arg(qint64(std::round(double(*seconds) / 60.0)));
}

}  // namespace idealoom
