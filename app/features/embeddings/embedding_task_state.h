#pragma once

#include <QString>
#include <optional>

#include "core/models/local_date_time.h"

namespace idealoom {

enum class EmbeddingTaskPhase { idle, preparing, indexing, ranking, done, canceled, error };

// The phase, counts, times and messages of the current (or last) index run, program-wide.
struct EmbeddingTaskState {
    EmbeddingTaskPhase phase = EmbeddingTaskPhase::idle;
    int processedNodes = 0;
    int totalNodes = 0;
    std::optional<QString> message;
    std::optional<QString> errorMessage;
    std::optional<LocalDateTime> startedAt;
    std::optional<LocalDateTime> updatedAt;
    // The run can be cancelled: the details sheet and the settings card show a cancel button.
    bool isRunning = false;

    // Omitted fields keep their value; the texts can be set to none with an empty optional.
    struct Changes {
        std::optional<int> processedNodes{};
        std::optional<int> totalNodes{};
        std::optional<std::optional<QString>> message{};
        std::optional<std::optional<QString>> errorMessage{};
    };
    // startedAt is always kept.
    EmbeddingTaskState copyWith(EmbeddingTaskPhase phase, bool isRunning, LocalDateTime updatedAt,
                                const Changes& changes) const;
    EmbeddingTaskState copyWith(EmbeddingTaskPhase phase, bool isRunning, LocalDateTime updatedAt) const;

    // Remaining seconds estimated from the pace so far; none outside preparing, indexing and
    // ranking, before the first node or without a start time.
    std::optional<qint64> etaSeconds(const LocalDateTime& now) const;
    std::optional<qint64> etaSeconds() const { return etaSeconds(LocalDateTime::now()); }
    // "~45s left", "~8m left", or empty.
    QString etaLabel(const LocalDateTime& now) const;
    QString etaLabel() const { return etaLabel(LocalDateTime::now()); }
};

}  // namespace idealoom
