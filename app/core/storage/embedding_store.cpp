/*
 * Reads and writes the embedding column of the nodes table by plain SQL on the shared connection.
 * Reads of a sheet come as whole node records or as slim rows; the slim ones go in parts by rowid,
 * where each part hands back the rowid after which the next one starts, and the whole-sheet forms
 * loop over those parts. Writes note the change of the nodes table on the connection themselves
 * where they run their own SQL, and only when a row was changed.
 */
#include "core/storage/embedding_store.h"

#include <iterator>
#include <limits>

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

// Joins the parts until one comes back without a resume point. A sheet of 12,000 nodes takes three
// reads, of 5,000, 5,000 and 2,000 rows; the last is short of the limit and so ends the loop.
QCoro::Task<std::vector<NodeTextToEmbed>> EmbeddingStore::textsToEmbedOfSheet(const QString& sheetId) {
    std::vector<NodeTextToEmbed> found;
    std::optional<qint64> after;
    do {
        SheetTextsToEmbed part = co_await textsToEmbedOfSheet(sheetId, after, 5000);
        found.insert(found.end(), std::make_move_iterator(part.rows.begin()),
                     std::make_move_iterator(part.rows.end()));
        after = part.resumeAfter;
    } while (after);
    co_return found;
}

QCoro::Task<SheetTextsToEmbed> EmbeddingStore::textsToEmbedOfSheet(const QString& sheetId,
                                                                   std::optional<qint64> after, int limit) {
    SqlConnection& c = database_.connection();
    // In rowid order from a rowid: each part seeks to where the last one ended. typeof() tells
    // NULL from a blob by the row's header alone, so no stored vector (each on overflow pages) is
    // read or decrypted.
    SqlStatement statement = c.prepare(QStringLiteral(
        "SELECT rowid, typeof(\"embedding\") = 'null', \"id\", \"node_text\", \"detail_html\", "
        "\"note_html\" FROM \"nodes\" WHERE \"sheet_id\" = ? AND rowid > ? ORDER BY rowid LIMIT ?"));
    statement.bindText(1, sheetId);
    // Rowids may be negative in SQLite, so a first part starts from the lowest integer and not
    // from 0.
    statement.bindInteger(2, after.value_or(std::numeric_limits<qint64>::min()));
    statement.bindInteger(3, limit);
    // Keeps a NULL column apart from an empty text.
    const auto optionalText = [&statement](int column) {
        return statement.isNull(column) ? std::nullopt : std::optional<QString>(statement.text(column));
    };
    SheetTextsToEmbed part;
    int looked = 0;
    qint64 last = 0;
    while (statement.step()) {
        // Rows with a vector count as well, because LIMIT applies to them too. With a limit of 3
        // and rowids 10, 11 and 14, where 11 has a vector, two rows are returned, anyStored is set
        // and the next part starts after 14. Counting only the returned rows would end the read
        // there.
        ++looked;
        last = statement.integer(0);
        if (statement.integer(1) == 0) {
            part.anyStored = true;
            continue;
        }
        part.rows.push_back({statement.text(2), statement.text(3), optionalText(4), optionalText(5)});
    }
    // A full part may also have been the sheet's last; the next read then finds no rows and ends
    // it.
    if (looked >= limit)
        part.resumeAfter = last;
    co_return part;
}

// Stops at the first match, so the cost does not grow with the number of vectors.
QCoro::Task<bool> EmbeddingStore::sheetHasAny(const QString& sheetId) {
    SqlConnection& c = database_.connection();
    co_return !c
        .select(QStringLiteral("SELECT 1 FROM \"nodes\" WHERE \"sheet_id\" = ? AND "
                               "typeof(\"embedding\") <> 'null' LIMIT 1"),
                {sheetId})
        .empty();
}

QCoro::Task<std::vector<NodeEmbedding>> EmbeddingStore::ofSheet(const QString& sheetId) {
    std::vector<NodeEmbedding> found;
    std::optional<qint64> after;
    do {
        SheetEmbeddings part = co_await ofSheet(sheetId, after, 5000);
        found.insert(found.end(), std::make_move_iterator(part.rows.begin()),
                     std::make_move_iterator(part.rows.end()));
        after = part.resumeAfter;
    } while (after);
    co_return found;
}

QCoro::Task<SheetEmbeddings> EmbeddingStore::ofSheet(const QString& sheetId, std::optional<qint64> after,
                                                     int limit) {
    SqlConnection& c = database_.connection();
    SqlStatement statement = c.prepare(
        QStringLiteral("SELECT rowid, \"id\", \"embedding\" FROM \"nodes\" WHERE \"sheet_id\" = ? AND "
                       "\"embedding\" IS NOT NULL AND rowid > ? ORDER BY rowid LIMIT ?"));
    statement.bindText(1, sheetId);
    statement.bindInteger(2, after.value_or(std::numeric_limits<qint64>::min()));
    statement.bindInteger(3, limit);
    SheetEmbeddings part;
    qint64 last = 0;
    while (statement.step()) {
        last = statement.integer(0);
        // A text stored in the column reads as its bytes, as the row records read it.
        part.rows.push_back({statement.text(1), statement.kind(2) == SqlValue::Kind::blob
                                                    ? statement.blob(2)
                                                    : statement.value(2).toBlob()});
    }
    // The query itself leaves out the nodes without a vector, so here the returned rows are the
    // very ones LIMIT counted, unlike in textsToEmbedOfSheet.
    if (std::ssize(part.rows) >= limit)
        part.resumeAfter = last;
    co_return part;
}

QCoro::Task<void> EmbeddingStore::store(const QString& nodeId, const QByteArray& embedding) {
    // Only the two fields set here are given to the update; the node's other columns are not part
    // of it.
    NodesCompanion record;
    record.embedding = std::optional<QByteArray>(embedding);
    record.modifiedAt = LocalDateTime::now();
    updateById(database_.connection(), database_.nodesTable(), record, nodeId);
    co_return;
}

QCoro::Task<void> EmbeddingStore::storeAll(const std::vector<NodeEmbeddingUpdate>& embeddings) {
    // An empty batch opens no transaction.
    if (embeddings.empty())
        co_return;
    SqlConnection& c = database_.connection();
    // Taken once, in whole seconds, so all nodes of the batch carry the same time of change.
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
            // An id that matches no node, such as one deleted since its text was read, changes no
            // row and does not stop the batch.
            changed += statement.run();
        }
        // One note covers the whole batch, however many rows it changed.
        if (changed > 0)
            c.noteWrite(database_.nodesTable().actualTableName(), UpdateKind::update);
    });
}

QCoro::Task<void> EmbeddingStore::clearAll() {
    SqlConnection& c = database_.connection();
    // Without a WHERE, SQLite counts the rows that were NULL already as changed too, so the write
    // is noted whenever there is a node at all, even if none had a vector.
    if (c.execute(QStringLiteral("UPDATE \"nodes\" SET \"embedding\" = NULL")) > 0)
        c.noteWrite(database_.nodesTable().actualTableName(), UpdateKind::update);
    co_return;
}

}  // namespace idealoom
