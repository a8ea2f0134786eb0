#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "core/storage/node_records.h"

namespace idealoom {

class StoreConnection;

// A node's embedding, as the vector blob.
struct NodeEmbedding {
    QString nodeId;
    QByteArray embedding;
};
using NodeEmbeddingUpdate = NodeEmbedding;

// The columns a node is embedded from.
struct NodeTextToEmbed {
    QString nodeId;
    QString nodeText;
    std::optional<QString> detailHtml;
    std::optional<QString> noteHtml;
};

// Part of a sheet's rows read in their stored order, for a read spread over turns of the event
// loop: `resumeAfter` is where the next part starts, none once the sheet's last row was read.
struct SheetTextsToEmbed {
    std::vector<NodeTextToEmbed> rows;  // the rows read that have no vector
    bool anyStored = false;             // some row read has one (an empty blob counts)
    std::optional<qint64> resumeAfter;
};
struct SheetEmbeddings {
    std::vector<NodeEmbedding> rows;
    std::optional<qint64> resumeAfter;
};

// The embedding column of the nodes table, for semantic search, over the database's one
// connection; statements run as AppDatabase's do.
class EmbeddingStore {
public:
    explicit EmbeddingStore(StoreConnection& database) : database_(database) {}
    EmbeddingStore(const EmbeddingStore&) = delete;
    EmbeddingStore& operator=(const EmbeddingStore&) = delete;

    // The nodes of the sheet with a stored embedding (an empty blob counts), and those without.
    QCoro::Task<std::vector<DbNode>> embeddedNodesOfSheet(const QString& sheetId);
    QCoro::Task<std::vector<DbNode>> unembeddedNodesOfSheet(const QString& sheetId);
    // The same rows as unembeddedNodesOfSheet with only what they are embedded from: a few small
    // strings a row instead of a whole row record, for sheets of many thousand nodes.
    QCoro::Task<std::vector<NodeTextToEmbed>> textsToEmbedOfSheet(const QString& sheetId);
    // The same rows, at most `limit` of the sheet's rows looked at (those with a vector too, whose
    // vector is not read), from the row after `after` (none: the first row); with whether any of
    // them has a stored embedding.
    QCoro::Task<SheetTextsToEmbed> textsToEmbedOfSheet(const QString& sheetId, std::optional<qint64> after,
                                                       int limit);
    // Whether any node of the sheet has a stored embedding (an empty blob counts), found without
    // reading a vector.
    QCoro::Task<bool> sheetHasAny(const QString& sheetId);
    // The same rows as embeddedNodesOfSheet, with only the id and the blob read.
    QCoro::Task<std::vector<NodeEmbedding>> ofSheet(const QString& sheetId);
    // The same, at most `limit` of them, from the row after `after` (none: the first row).
    QCoro::Task<SheetEmbeddings> ofSheet(const QString& sheetId, std::optional<qint64> after, int limit);
    // Also stamps modified_at with the current time.
    QCoro::Task<void> store(const QString& nodeId, const QByteArray& embedding);
    // The same update for each, all in one transaction: one commit (and one sync of the file) for
    // the whole batch instead of one per node. All are stored or, on a failure, none.
    QCoro::Task<void> storeAll(const std::vector<NodeEmbeddingUpdate>& embeddings);
    // Every node of every map; modified_at is left as it was.
    QCoro::Task<void> clearAll();

private:
    StoreConnection& database_;
};

}  // namespace idealoom
