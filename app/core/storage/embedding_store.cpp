#include "core/storage/embedding_store.h"

#include "core/storage/store_support.h"

namespace idealoom {

using store_support::selectAll;
using store_support::selectNodesWithoutEmbedding;
using store_support::updateById;
using store_support::updateOneRow;

QCoro::Task<std::vector<DbNode>> EmbeddingStore::embeddedNodesOfSheet(const QString& sheetId) {
    SqlConnection& c = database_.connection();
    const NodesTable& nodes = database_.nodesTable();
    co_return nodes.select(
        c, selectAll(nodes) + QStringLiteral(" WHERE \"sheet_id\" = ? AND \"embedding\" IS NOT NULL"),
        {sheetId});
}

QCoro::Task<std::vector<DbNode>> EmbeddingStore::unembeddedNodesOfSheet(const QString& sheetId) {
    SqlConnection& c = database_.connection();
    const NodesTable& nodes = database_.nodesTable();
    // typeof() tells NULL from a blob by the row's header alone, so the stored vectors of the
    // other rows (each on an overflow page) are neither read nor decrypted; and the embedding of
    // these rows is NULL, which is what leaving the column out gives.
    co_return nodes.select(c,
                           selectNodesWithoutEmbedding(nodes) +
                               QStringLiteral(" WHERE \"sheet_id\" = ? AND typeof(\"embedding\") = 'null'"),
                           {sheetId});
}

QCoro::Task<std::vector<NodeTextToEmbed>> EmbeddingStore::textsToEmbedOfSheet(const QString& sheetId) {
    SqlConnection& c = database_.connection();
    SqlStatement statement = c.prepare(
        QStringLiteral("SELECT \"id\", \"node_text\", \"detail_html\", \"note_html\" FROM \"nodes\" "
                       "WHERE \"sheet_id\" = ? AND typeof(\"embedding\") = 'null'"));
    statement.bindText(1, sheetId);
    const auto optionalText = [&statement](int column) {
        return statement.isNull(column) ? std::nullopt : std::optional<QString>(statement.text(column));
    };
    std::vector<NodeTextToEmbed> found;
    while (statement.step())
        found.push_back({statement.text(0), statement.text(1), optionalText(2), optionalText(3)});
    co_return found;
}

QCoro::Task<bool> EmbeddingStore::sheetHasAny(const QString& sheetId) {
    SqlConnection& c = database_.connection();
    co_return !c
        .select(QStringLiteral("SELECT 1 FROM \"nodes\" WHERE \"sheet_id\" = ? AND "
                               "typeof(\"embedding\") <> 'null' LIMIT 1"),
                {sheetId})
        .empty();
}

QCoro::Task<std::vector<NodeEmbedding>> EmbeddingStore::ofSheet(const QString& sheetId) {
    SqlConnection& c = database_.connection();
    SqlStatement statement = c.prepare(QStringLiteral(
        "SELECT \"id\", \"embedding\" FROM \"nodes\" WHERE \"sheet_id\" = ? AND \"embedding\" IS NOT NULL"));
    statement.bindText(1, sheetId);
    std::vector<NodeEmbedding> found;
    while (statement.step()) {
        // A text stored in the column reads as its bytes, as the row records read it.
        found.push_back({statement.text(0), statement.kind(1) == SqlValue::Kind::blob
                                                ? statement.blob(1)
                                                : statement.value(1).toBlob()});
    }
    co_return found;
}

QCoro::Task<void> EmbeddingStore::store(const QString& nodeId, const QByteArray& embedding) {
    NodesCompanion record;
    record.embedding = std::optional<QByteArray>(embedding);
    record.modifiedAt = LocalDateTime::now();
    updateById(database_.connection(), database_.nodesTable(), record, nodeId);
    co_return;
}

QCoro::Task<void> EmbeddingStore::storeAll(const std::vector<NodeEmbeddingUpdate>& embeddings) {
    if (embeddings.empty())
        co_return;
    SqlConnection& c = database_.connection();
    const SqlValue now(LocalDateTime::now().toSecsSinceEpoch());
    const QString sql =
        updateOneRow +
        QStringLiteral("\"nodes\" SET \"modified_at\" = ?, \"embedding\" = ? WHERE \"id\" = ?");
    c.transaction([&] {
        qint64 changed = 0;
        for (const NodeEmbeddingUpdate& update : embeddings) {
            SqlStatement statement = c.prepare(sql);
            statement.bind(1, now);
            statement.bindBlob(2, update.embedding);
            statement.bindText(3, update.nodeId);
            changed += statement.run();
        }
        if (changed > 0)
            c.noteWrite(database_.nodesTable().actualTableName(), UpdateKind::update);
    });
}

QCoro::Task<void> EmbeddingStore::clearAll() {
    SqlConnection& c = database_.connection();
    if (c.execute(QStringLiteral("UPDATE \"nodes\" SET \"embedding\" = NULL")) > 0)
        c.noteWrite(database_.nodesTable().actualTableName(), UpdateKind::update);
    co_return;
}

}  // namespace idealoom
