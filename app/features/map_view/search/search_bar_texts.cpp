/*
 * Derives texts, visibility and progress from the search state and the index task state, and keeps
 * nothing between calls. The decisions build on each other: an active task makes the bar busy, and
 * a busy bar shows its status row. The line in that row falls back step by step to the text about
 * folded branches.
 */
#include "features/map_view/search/search_bar_texts.h"

#include <algorithm>
#include <cmath>

namespace idealoom {

QString searchResultCounter(const SemanticSearchState& search) {
    if (!search.hasResults())
        return QString();
    const int count = int(search.resultNodeIds.size());
    // currentIndex counts from 0, the display from 1: index 2 of 7 results gives "3/7".
    const int shown = search.currentIndex ? *search.currentIndex + 1 : 0;
    return QStringLiteral("%1/%2").arg(shown).arg(count);
}

bool isEmbeddingTaskActive(const EmbeddingTaskState& task) {
    return task.phase == EmbeddingTaskPhase::preparing || task.phase == EmbeddingTaskPhase::indexing ||
           task.phase == EmbeddingTaskPhase::ranking;
}

bool isSearchBarBusy(const SemanticSearchState& search, const EmbeddingTaskState& task) {
    return search.isSearching || search.isBackfilling || isEmbeddingTaskActive(task);
}

bool showsSearchStatusRow(const SemanticSearchState& search, const EmbeddingTaskState& task, int foldedHits) {
    return isSearchBarBusy(search, task) || search.statusMessage.has_value() ||
           search.errorMessage.has_value() || foldedHits > 0;
}

SearchStatusLine searchStatusLine(const SemanticSearchState& search, const EmbeddingTaskState& task,
                                  int foldedHits) {
    if (search.errorMessage)
        return {*search.errorMessage, true};
    if (task.message && isEmbeddingTaskActive(task))
        return {*task.message, false};
    if (search.statusMessage)
        return {*search.statusMessage, false};
    // With no folded hits this is an empty line, which a busy search without any message can show.
    return {foldedHitsText(foldedHits, int(search.resultNodeIds.size())), false};
}

QString foldedHitsText(int foldedHits, int results) {
    if (foldedHits <= 0)
        return QString();
    // Tested before the partial case, and with >= so that a count above the number of results
    // still reads as all of them.
    if (foldedHits >= results) {
        return results == 1 ? QStringLiteral("The match is in a folded branch")
                            : QStringLiteral("All %1 matches are in folded branches").arg(results);
    }
    // The verb follows the folded count, not the total: "1 of 5 matches is", "2 of 5 matches are".
    return foldedHits == 1
               ? QStringLiteral("1 of %1 matches is in a folded branch").arg(results)
               : QStringLiteral("%1 of %2 matches are in folded branches").arg(foldedHits).arg(results);
}

std::optional<double> searchProgressShare(const EmbeddingTaskState& task) {
    if (task.totalNodes < 1)
        return std::nullopt;
    // The clamp keeps the share usable for a bar when more nodes are reported than counted: 45 of
    // 40 gives 1.0.
    return std::clamp(double(task.processedNodes) / double(task.totalNodes), 0.0, 1.0);
}

QString embeddingPhaseLabel(EmbeddingTaskPhase phase) {
    switch (phase) {
    case EmbeddingTaskPhase::idle:
        return QStringLiteral("Idle");
    case EmbeddingTaskPhase::preparing:
        return QStringLiteral("Preparing");
    case EmbeddingTaskPhase::indexing:
        return QStringLiteral("Indexing");
    case EmbeddingTaskPhase::ranking:
        return QStringLiteral("Ranking");
    case EmbeddingTaskPhase::done:
        return QStringLiteral("Done");
    case EmbeddingTaskPhase::canceled:
        return QStringLiteral("Canceled");
    case EmbeddingTaskPhase::error:
        return QStringLiteral("Error");
    }
    // Reached only for a value outside the enumerators. With no default case, a compiler can warn
    // when a new phase is not handled.
    return QString();
}

QString embeddingProgressText(int processed, int total) {
    // A total of 0 gives 0% instead of a division by zero; 1 of 8 is 12.5 and shows as 13%.
    const double share = total > 0 ? double(processed) / double(total) : 0.0;
    return QStringLiteral("%1/%2 nodes (%3%)").arg(processed).arg(total).arg(std::lround(share * 100.0));
}

QString elapsedText(qint64 seconds) {
    if (seconds <= 59)
        return QStringLiteral("%1s").arg(seconds);
    // Minutes are not split into hours: 3725 seconds read "62m 5s".
    return QStringLiteral("%1m %2s").arg(seconds / 60).arg(seconds % 60);
}

std::optional<qint64> elapsedSeconds(const EmbeddingTaskState& task, const LocalDateTime& now) {
    if (!task.startedAt)
        return std::nullopt;
    // The division drops the fraction, so 1999 ms count as 1 second.
    const qint64 milliseconds = now.toMSecsSinceEpoch() - task.startedAt->toMSecsSinceEpoch();
    // A clock set back during the run must not show a negative time.
    return std::max<qint64>(0, milliseconds / 1000);
}

}  // namespace idealoom
