#include "features/embeddings/semantic_ranking.h"

#include <QSet>
#include <algorithm>

#include "core/storage/node_records.h"
#include "features/embeddings/embedding_core.h"
#include "features/embeddings/vector_codec.h"

namespace idealoom {
namespace {

struct ScoredNode {
    const QString* nodeId;
    double similarity;
};

}  // namespace

QStringList rankBySimilarity(const Embedding& query, const std::vector<DbNode>& rows) {
    std::vector<ScoredNode> kept;
    for (const DbNode& row : rows) {
        const auto vector = decodeEmbedding(row.embedding);
        if (!vector)
            continue;
        const double similarity = cosineSimilarity(query, *vector);
        if (similarity >= kSemanticMatchThreshold)
            kept.push_back({&row.id, similarity});
    }
    // Only the best 50 need ordering; the order among equal scores is left open.
    const auto cut = kept.begin() + std::min<std::ptrdiff_t>(kMaxSemanticResults, std::ssize(kept));
    std::partial_sort(kept.begin(), cut, kept.end(), [](const ScoredNode& a, const ScoredNode& b) {
        return a.similarity > b.similarity;
    });
    QStringList ids;
    QSet<QString> seen;
    for (auto it = kept.begin(); it != cut; ++it) {
        if (seen.contains(*it->nodeId))
            continue;
        seen.insert(*it->nodeId);
        ids.append(*it->nodeId);
    }
    return ids;
}

QString nodeEmbeddingText(const DbNode& row) {
    const QString detail = stripHtml(row.detailHtml.value_or(QString()));
    const QString note = stripHtml(row.noteHtml.value_or(QString()));
    return (row.nodeText + QLatin1Char('\n') + detail + QLatin1Char('\n') + note).trimmed();
}

}  // namespace idealoom
