#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace idealoom {

// The query, the ranked results, the selection and the progress of one sheet's semantic search.
struct SemanticSearchState {
    QString query;  // as submitted, not trimmed
    QStringList resultNodeIds;  // best first, at most 50
    std::optional<int> currentIndex;
    bool isSearching = false;
    bool isBackfilling = false;
    double progress = 0.0;
    int processedNodes = 0;
    int totalNodes = 0;
    std::optional<QString> statusMessage;
    std::optional<QString> errorMessage;

    bool hasQuery() const { return !query.trimmed().isEmpty(); }
    bool hasResults() const { return !resultNodeIds.isEmpty(); }
    std::optional<QString> selectedResultId() const;

    // Omitted fields keep their value; currentIndex and the texts can be set to none explicitly
    // with an empty inner optional.
    struct Changes {
        std::optional<QString> query{};
        std::optional<QStringList> resultNodeIds{};
        std::optional<std::optional<int>> currentIndex{};
        std::optional<bool> isSearching{};
        std::optional<bool> isBackfilling{};
        std::optional<double> progress{};
        std::optional<int> processedNodes{};
        std::optional<int> totalNodes{};
        std::optional<std::optional<QString>> statusMessage{};
        std::optional<std::optional<QString>> errorMessage{};
    };
    SemanticSearchState copyWith(const Changes& changes) const;
};

}  // namespace idealoom
