/*
 * Turns stored node vectors into a ranked list of node ids, and builds the text a node is embedded
 * from. Both ranking routes, the one-shot functions and the class fed in parts, decode each
 * vector, score it by cosine similarity to the query and drop scores under the threshold. They
 * meet in one helper that orders, cuts and dedupes, so they apply the same rules.
 */
#include "features/embeddings/semantic_ranking.h"

#include <QSet>
#include <algorithm>

#include "core/storage/embedding_store.h"
#include "core/storage/node_records.h"
#include "core/util/stored_html.h"
#include "features/embeddings/embedding_core.h"
#include "features/embeddings/vector_codec.h"

namespace idealoom {
namespace {

struct ScoredNode {
    // Borrowed: points into the caller's rows or the ranking's own list, which must stay alive and
    // unmoved until bestIds has copied the ids.
    const QString* nodeId;
    double similarity;
};

QStringList bestIds(std::vector<ScoredNode> kept) {
    // Only the best 50 need ordering; the order among equal scores is left open.
    const auto cut = kept.begin() + std::min<std::ptrdiff_t>(kMaxSemanticResults, std::ssize(kept));
    std::partial_sort(kept.begin(), cut, kept.end(), [](const ScoredNode& a, const ScoredNode& b) {
        return a.similarity > b.similarity;
    });
    QStringList ids;
    QSet<QString> seen;
    for (auto it = kept.begin(); it != cut; ++it) {
        // Duplicates go after the cut, so a repeated id uses up a place: 50 entries with one
        // repeat give 49 ids. The first one met has the best score.
        if (seen.contains(*it->nodeId))
            continue;
        seen.insert(*it->nodeId);
        ids.append(*it->nodeId);
    }
    return ids;
}

// The id callable must return a reference into the row, because its address is kept past the loop.
template <typename Row, typename Id, typename Blob>
QStringList rankRows(const Embedding& query, const std::vector<Row>& rows, Id id, Blob blob) {
    std::vector<ScoredNode> kept;
    for (const Row& row : rows) {
        const auto vector = decodeEmbedding(blob(row));
        if (!vector)
            continue;
        const double similarity = cosineSimilarity(query, *vector);
        // A NaN score fails this test too, so it never reaches the sort, whose ordering it would
        // break.
        if (similarity >= kSemanticMatchThreshold)
            kept.push_back({&id(row), similarity});
    }
    return bestIds(std::move(kept));
}

}  // namespace

QStringList rankBySimilarity(const Embedding& query, const std::vector<DbNode>& rows) {
    return rankRows(
        query, rows, [](const DbNode& row) -> const QString& { return row.id; },
        [](const DbNode& row) -> const std::optional<QByteArray>& { return row.embedding; });
}

QStringList rankBySimilarity(const Embedding& query, const std::vector<NodeEmbedding>& rows) {
    return rankRows(
        query, rows, [](const NodeEmbedding& row) -> const QString& { return row.nodeId; },
        [](const NodeEmbedding& row) { return std::optional<QByteArray>(row.embedding); });
}

// Copies each kept id, so the caller may free a part's rows before adding the next.
void SimilarityRanking::add(const std::vector<NodeEmbedding>& rows) {
    for (const NodeEmbedding& row : rows) {
        const auto vector = decodeEmbedding(row.embedding);
        if (!vector)
            continue;
        const double similarity = cosineSimilarity(query_, *vector);
        if (similarity >= kSemanticMatchThreshold)
            kept_.emplace_back(row.nodeId, similarity);
    }
}

QStringList SimilarityRanking::results() const {
    std::vector<ScoredNode> scored;
    scored.reserve(kept_.size());
    for (const auto& [id, similarity] : kept_) scored.push_back({&id, similarity});
    return bestIds(std::move(scored));
}

QString nodeEmbeddingText(const QString& text, const std::optional<QString>& detailHtml,
                          const std::optional<QString>& noteHtml) {
    const QString detail = storedHtmlToOneLine(detailHtml.value_or(QString()));
    const QString note = storedHtmlToOneLine(noteHtml.value_or(QString()));
    // With detail and note both empty, "Plan" becomes "Plan\n\n" and trims back to "Plan"; an
    // empty detail before a note leaves a blank line between.
    return (text + QLatin1Char('\n') + detail + QLatin1Char('\n') + note).trimmed();
}

QString nodeEmbeddingText(const DbNode& row) {
    return nodeEmbeddingText(row.nodeText, row.detailHtml, row.noteHtml);
}

}  // namespace idealoom
