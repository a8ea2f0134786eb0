#pragma once

#include <QString>
#include <optional>

#include "core/models/local_date_time.h"
#include "features/embeddings/embeddings.h"

namespace idealoom {

// What the search bar and the index details sheet show, as pure functions of the two states.

// "k/n" while there are results (k is 0 when none is selected); empty without results.
QString searchResultCounter(const SemanticSearchState& search);

// The task is preparing, indexing or ranking.
bool isEmbeddingTaskActive(const EmbeddingTaskState& task);

// The search runs, indexes, or the program-wide index run is active.
bool isSearchBarBusy(const SemanticSearchState& search, const EmbeddingTaskState& task);

// The bar's second row: shown while busy, while the search has a status or an error line, and
// while some results lie in folded branches.
bool showsSearchStatusRow(const SemanticSearchState& search, const EmbeddingTaskState& task,
                          int foldedHits = 0);

struct SearchStatusLine {
    QString text;
    bool isError = false;
};

// The search's error wins, then the message of an index run still under way, then the search's
// own status, then the count of results in folded branches. The message a finished run left
// ("Semantic index ready") does not hide what the search itself says, such as "Preparing…" of
// a new search or "No semantic matches".
SearchStatusLine searchStatusLine(const SemanticSearchState& search, const EmbeddingTaskState& task,
                                  int foldedHits = 0);

// How many of the results lie in folded branches, or empty when none does.
QString foldedHitsText(int foldedHits, int results);

// The share for a determinate progress bar, or none when the total is unknown (indeterminate).
std::optional<double> searchProgressShare(const EmbeddingTaskState& task);

QString embeddingPhaseLabel(EmbeddingTaskPhase phase);

// "12/40 nodes (30%)", the percentage rounded half away from zero.
QString embeddingProgressText(int processed, int total);

// "42s" up to 59 seconds, else "2m 5s".
QString elapsedText(qint64 seconds);

// Whole seconds since the run started, none without a start; never negative.
std::optional<qint64> elapsedSeconds(const EmbeddingTaskState& task, const LocalDateTime& now);

}  // namespace idealoom
