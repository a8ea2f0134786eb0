/*
 * Reads and writes maps with their sheets, edges, named styles and boundaries over the connection
 * that the StoreConnection lends. Reads extend the text of selectAll with a condition or an order
 * and bind the ids as parameters. Writes go through update records or, for a removal, through
 * deletes by map id. The methods are coroutines that await nothing, so once started each runs its
 * statements through without yielding.
 */
#include "core/storage/map_store.h"

#include "core/models/mind_map.h"
#include "core/storage/model_companions.h"
#include "core/storage/store_support.h"

namespace idealoom {

using store_support::deleteWhere;
using store_support::firstOf;
using store_support::selectAll;
using store_support::updateById;

// SQLite sorts NULL below every value, so with DESC the maps that have no last_opened come after
// those that have one.
QCoro::Task<std::vector<DbMap>> MapStore::all() {
    SqlConnection& c = database_.connection();
    const MapsTable& maps = database_.mapsTable();
    // Rows of equal last_opened (in practice all of them) keep the order they were stored in.
    co_return maps.select(c, selectAll(maps) + QStringLiteral(" ORDER BY \"last_opened\" DESC, rowid ASC"));
}

QCoro::Task<std::optional<DbMap>> MapStore::byId(const QString& mapId) {
    SqlConnection& c = database_.connection();
    const MapsTable& maps = database_.mapsTable();
    co_return firstOf(maps.select(c, selectAll(maps) + QStringLiteral(" WHERE \"id\" = ?"), {mapId}));
}

// Sheets with the same display_order come in no set order, as nothing further sorts them.
QCoro::Task<std::vector<DbSheet>> MapStore::sheetsOf(const QString& mapId) {
    SqlConnection& c = database_.connection();
    const SheetsTable& sheets = database_.sheetsTable();
    co_return sheets.select(
        c, selectAll(sheets) + QStringLiteral(" WHERE \"map_id\" = ? ORDER BY \"display_order\" ASC"),
        {mapId});
}

// There is no ORDER BY here, nor in the boundary and named style reads below, so callers must not
// count on any order of the rows.
QCoro::Task<std::vector<DbEdge>> MapStore::edgesOfSheet(const QString& sheetId) {
    SqlConnection& c = database_.connection();
    const EdgesTable& edges = database_.edgesTable();
    co_return edges.select(c, selectAll(edges) + QStringLiteral(" WHERE \"sheet_id\" = ?"), {sheetId});
}

QCoro::Task<std::vector<DbBoundary>> MapStore::boundariesOfSheet(const QString& sheetId) {
    SqlConnection& c = database_.connection();
    const BoundariesTable& boundaries = database_.boundariesTable();
    co_return boundaries.select(c, selectAll(boundaries) + QStringLiteral(" WHERE \"sheet_id\" = ?"),
                                {sheetId});
}

QCoro::Task<std::vector<DbNamedStyle>> MapStore::namedStylesOf(const QString& mapId) {
    SqlConnection& c = database_.connection();
    const NamedStylesTable& styles = database_.namedStylesTable();
    co_return styles.select(c, selectAll(styles) + QStringLiteral(" WHERE \"map_id\" = ?"), {mapId});
}

// The records of nodes, edges, styles and boundaries are built before the transaction opens, which
// keeps the conversion of a large map out of it.
QCoro::Task<void> MapStore::save(const MindMap& map) {
    std::vector<NodesCompanion> nodeRecords;
    nodeRecords.reserve(map.nodes().size());
    for (const MindMapNode& node : map.nodes()) nodeRecords.push_back(nodeToCompanion(node));
    std::vector<EdgesCompanion> edgeRecords;
    for (const MindMapEdge& edge : map.edges()) edgeRecords.push_back(edgeToCompanion(edge));
    std::vector<NamedStylesCompanion> styleRecords;
    for (const NamedStyle& style : map.namedStyles()) styleRecords.push_back(namedStyleToCompanion(style));
    std::vector<BoundariesCompanion> boundaryRecords;
    for (const Boundary& boundary : map.boundaries())
        boundaryRecords.push_back(boundaryToCompanion(boundary));

    SqlConnection& c = database_.connection();
    // Done before the map's own rows are written, so that the node positions in the map being
    // saved have the last word over queued ones.
    database_.writeQueuedPositions();
    c.transaction([&] {
        // The map goes first, then its sheets, then the rows that refer to them: named_styles, for
        // one, declares a foreign key on maps.
        database_.insertOrUpdate(c, database_.mapsTable(), mapToCompanion(map));
        for (const Sheet& sheet : map.sheets())
            database_.insertOrUpdate(c, database_.sheetsTable(), sheetToCompanion(sheet));
        database_.upsertAll(database_.nodesTable(), nodeRecords);
        database_.upsertAll(database_.edgesTable(), edgeRecords);
        database_.upsertAll(database_.namedStylesTable(), styleRecords);
        database_.upsertAll(database_.boundariesTable(), boundaryRecords);
    });
    co_return;
}

QCoro::Task<void> MapStore::upsert(const MapsCompanion& record) {
    database_.insertOrUpdate(database_.connection(), database_.mapsTable(), record);
    co_return;
}

QCoro::Task<void> MapStore::upsertEdges(const std::vector<EdgesCompanion>& records) {
    database_.upsertAll(database_.edgesTable(), records);
    co_return;
}

QCoro::Task<int> MapStore::rename(const QString& mapId, const QString& title) {
    // Only these two columns are given, so the update leaves all others as stored. An id that
    // matches no map changes 0 rows.
    MapsCompanion record;
    record.title = title;
    record.modifiedAt = LocalDateTime::now();
    co_return static_cast<int>(updateById(database_.connection(), database_.mapsTable(), record, mapId));
}

QCoro::Task<int> MapStore::remove(const QString& mapId) {
    SqlConnection& c = database_.connection();
    // Written out first, so that no queued position is left to be applied after the map's nodes
    // are gone.
    database_.writeQueuedPositions();
    const StoreConnection& d = database_;
    const std::vector<SqlValue> id{mapId};
    const qint64 removed = c.transaction([&] {
        // Rows that refer to others go before the rows they refer to: messages, edges and
        // boundaries before nodes and sheets, and the map last. Deleting by map_id in each table
        // keeps the result independent of whether SQLite enforces ON DELETE CASCADE on this
        // connection.
        for (const SqlTable* owned : std::initializer_list<const SqlTable*>{
                 &d.nodeChatMessagesTable(), &d.mapChatMessagesTable(), &d.aiContributionsTable(),
                 &d.boundariesTable(), &d.edgesTable(), &d.namedStylesTable(), &d.nodesTable(),
                 &d.sheetsTable()})
            deleteWhere(c, *owned, QStringLiteral("\"map_id\" = ?"), id);
        // Only this count leaves the transaction, so the result says nothing about the sheets or
        // nodes removed with the map.
        return deleteWhere(c, d.mapsTable(), QStringLiteral("\"id\" = ?"), id);
    });
    co_return static_cast<int>(removed);
}

}  // namespace idealoom
