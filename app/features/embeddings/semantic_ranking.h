#pragma once

#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "features/embeddings/embedding_engine.h"

namespace idealoom {

struct DbNode;
struct NodeEmbedding;

inline constexpr double kSemanticMatchThreshold = 0.22;
inline constexpr int kMaxSemanticResults = 50;

// Ranks stored vectors against one query as they come, a part at a time (a read spread over turns
// of the event loop): what rankBySimilarity gives for all the parts together.
class SimilarityRanking {
public:
    explicit SimilarityRanking(Embedding query) : query_(std::move(query)) {}
    void add(const std::vector<NodeEmbedding>& rows);
    // Best first, at most 50, each id once.
    QStringList results() const;

private:
    Embedding query_;
    std::vector<std::pair<QString, double>> kept_;
};

// The ids of the stored vectors at least 0.22 similar to the query, best first, at most 50,
// each id once. Rows whose blob does not decode are left out.
QStringList rankBySimilarity(const Embedding& query, const std::vector<DbNode>& rows);
QStringList rankBySimilarity(const Embedding& query, const std::vector<NodeEmbedding>& rows);

// The text a node is embedded from: its text, its detail and its note (each on one line, read as
// every reader of stored HTML reads it), one per line, trimmed.
QString nodeEmbeddingText(const DbNode& row);
QString nodeEmbeddingText(const QString& text, const std::optional<QString>& detailHtml,
                          const std::optional<QString>& noteHtml);

}  // namespace idealoom
