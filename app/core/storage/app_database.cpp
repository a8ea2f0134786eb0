#include "core/storage/app_database.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "core/crypto/active_master_key.h"
#include "core/crypto/state_error.h"
#include "core/fs/data_directory.h"
#include "core/models/mind_map.h"
#include "core/storage/database_schema.h"
#include "core/storage/map_rows_writer.h"
#include "core/storage/model_companions.h"
#include "core/storage/sql_cipher.h"
#include "core/storage/sql_connection.h"
#include "core/storage/store_support.h"

namespace idealoom {

using store_support::deleteWhere;
using store_support::firstOf;
using store_support::selectAll;
using store_support::selectNodesWithoutEmbedding;
using store_support::updateById;
using store_support::updateOneRow;
namespace {

const char* const lockedMessage = "Database opened while locked: no master key in the session";
const char* const closedMessage = "Database used after it was closed";

// The set-up step of every opening of the file, before the opening check reads it.
// `key` is the active key, taken on the interface thread; unused when applyKey is given.
void applyEncryptionKey(SqlConnection& connection, const std::function<void(SqlConnection&)>& applyKey,
                        const std::function<void(SqlConnection&)>& verify,
                        const std::shared_ptr<MasterKey>& key) {
    if (applyKey) {
        applyKey(connection);
    } else {
        if (!key || key->destroyed())
            throw StateError(lockedMessage);
        applyRawKey(connection, *key);
    }
    if (verify)
        verify(connection);
    else
        assertSqlCipherActive(connection);
    connection.executeScript(QStringLiteral("PRAGMA busy_timeout = 30000"));
}

QHash<QString, QStringList> declaredCascades() {
    QHash<QString, QStringList> children;
    for (const SqlTable* table : DatabaseSchema::tables()) {
        for (const QString& parent : table->cascadeParents())
            children[parent].append(table->actualTableName());
    }
    return children;
}

}  // namespace

struct AppDatabase::Tables {
    std::optional<MapsTable> maps;
    std::optional<SheetsTable> sheets;
    std::optional<NodesTable> nodes;
    std::optional<EdgesTable> edges;
    std::optional<NamedStylesTable> namedStyles;
    std::optional<BoundariesTable> boundaries;
    std::optional<AiContributionsTable> aiContributions;
    std::optional<NodeChatMessagesTable> nodeChatMessages;
    std::optional<MapChatMessagesTable> mapChatMessages;
};

namespace {

template <typename T>
const T& made(std::optional<T>& slot) {
    if (!slot)
        slot.emplace();
    return *slot;
}

}  // namespace

AppDatabase::AppDatabase() : AppDatabase(Options{}) {}

AppDatabase::AppDatabase(Options options)
    : options_(std::move(options)), tables_(std::make_unique<Tables>()) {}

AppDatabase::~AppDatabase() {
    closeNow();
}

const MapsTable& AppDatabase::mapsTable() const {
    return made(tables_->maps);
}
const SheetsTable& AppDatabase::sheetsTable() const {
    return made(tables_->sheets);
}
const NodesTable& AppDatabase::nodesTable() const {
    return made(tables_->nodes);
}
const EdgesTable& AppDatabase::edgesTable() const {
    return made(tables_->edges);
}
const NamedStylesTable& AppDatabase::namedStylesTable() const {
    return made(tables_->namedStyles);
}
const BoundariesTable& AppDatabase::boundariesTable() const {
    return made(tables_->boundaries);
}
const AiContributionsTable& AppDatabase::aiContributionsTable() const {
    return made(tables_->aiContributions);
}
const NodeChatMessagesTable& AppDatabase::nodeChatMessagesTable() const {
    return made(tables_->nodeChatMessages);
}
const MapChatMessagesTable& AppDatabase::mapChatMessagesTable() const {
    return made(tables_->mapChatMessages);
}

QCoro::Task<void> AppDatabase::close() {
    closeNow();
    co_return;
}

void AppDatabase::closeNow() noexcept {
    closed_ = true;
    connection_.reset();
}

int AppDatabase::addTableUpdateListener(TableUpdateListener listener) {
    listeners_.emplace(++lastListenerId_, std::move(listener));
    return lastListenerId_;
}

void AppDatabase::removeTableUpdateListener(int id) {
    listeners_.erase(id);
}

SqlConnection& AppDatabase::connection() {
    if (closed_)
        throw StateError(closedMessage);
    if (stickyFailure_)
        std::rethrow_exception(stickyFailure_);
    if (!connection_)
        open();
    return *connection_;
}

void AppDatabase::open() {
    // Finding the folder is done once: its failure stays with this database object.
    if (!filePath_) {
        try {
            configureSqlCipherNow();
            const QString folder = options_.dataDirectory ? options_.dataDirectory() : dataDirectoryNow();
            filePath_ = QDir(folder).filePath(fileName());
        } catch (...) {
            stickyFailure_ = std::current_exception();
            throw;
        }
    }
    makePrivateFolder(QFileInfo(*filePath_).absolutePath());
    // Without a key or without encryption the raw connection is dropped and the next statement
    // tries again; a key that does not fit fails the opening check, and that failure stays.
    std::unique_ptr<SqlConnection> opened = SqlConnection::open(*filePath_);
    applyEncryptionKey(*opened, options_.applyKey, options_.verifyEncryption,
                       options_.applyKey ? nullptr : ActiveMasterKey::current());
    try {
        DatabaseSchema::runOpeningCheck(*opened);
    } catch (...) {
        stickyFailure_ = std::current_exception();
        throw;
    }
    opened->setDeleteCascades(declaredCascades());
    opened->addTableUpdateListener([this](const TableUpdates& updates) {
        // A delete that the declared cascades widen to the nodes table stands for rows that are
        // not told one by one: it counts as a removal.
        const QString& nodesName = nodesTable().actualTableName();
        for (const TableUpdate& update : updates) {
            if (update.kind == UpdateKind::delete_ && update.table == nodesName)
                noteNodeRowChange({NodeRowChange::Kind::remove, 0});
        }
        const auto listeners = listeners_;
        for (const auto& [id, listener] : listeners) listener(updates);
    });
    opened->watchRowChanges(nodesTable().actualTableName(),
                            [this](NodeRowChange change) { noteNodeRowChange(change); });
    // What happened before this connection went unseen.
    nodeRowLogStart_ = nodeRowMark() + 1;
    nodeRowLog_.clear();
    connection_ = std::move(opened);
}

namespace {

// Past this many changes the oldest half is forgotten: a reader that far behind reads everything.
constexpr std::size_t nodeRowLogLimit = 16384;

}  // namespace

void AppDatabase::noteNodeRowChange(NodeRowChange change) {
    if (nodeRowLog_.size() >= nodeRowLogLimit) {
        const std::size_t dropped = nodeRowLog_.size() / 2;
        nodeRowLog_.erase(nodeRowLog_.begin(), nodeRowLog_.begin() + static_cast<std::ptrdiff_t>(dropped));
        nodeRowLogStart_ += dropped;
    }
    nodeRowLog_.push_back(change);
}

std::optional<std::vector<AppDatabase::NodeRowChange>> AppDatabase::nodeRowChangesSince(quint64 mark) const {
    if (mark < nodeRowLogStart_ || mark > nodeRowMark())
        return std::nullopt;
    return std::vector<NodeRowChange>(
        nodeRowLog_.begin() + static_cast<std::ptrdiff_t>(mark - nodeRowLogStart_), nodeRowLog_.end());
}

qint64 AppDatabase::dataVersion() {
    return connection().select(QStringLiteral("PRAGMA data_version")).front().at(0).toInteger();
}

qint64 AppDatabase::maxNodeRowid() {
    const SqlValue largest = connection()
                                 .select(QStringLiteral("SELECT max(rowid) FROM ") +
                                         quoteIdentifier(nodesTable().actualTableName()))
                                 .front()
                                 .at(0);
    return largest.isNull() ? 0 : largest.toInteger();
}

std::optional<DbNode> AppDatabase::nodeByRowidWithoutEmbedding(qint64 rowid) {
    std::vector<DbNode> rows = nodesTable().select(
        connection(), selectNodesWithoutEmbedding(nodesTable()) + QStringLiteral(" WHERE rowid = ?"),
        {SqlValue(rowid)});
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

template <typename Table, typename Record>
void AppDatabase::insertAll(SqlConnection& connection, const Table& table, std::span<const Record> records) {
    if (records.empty())
        return;
    // The statement depends only on which columns a record gives, and few masks occur in a slice.
    std::map<quint64, QString> statements;
    const QString quotedTable = quoteIdentifier(table.actualTableName());
    const auto& columns = table.columns();
    for (const Record& record : records) {
        const auto values = record_support::writtenValues(record);
        quint64 mask = 0;
        for (const auto& [index, value] : values) mask |= quint64{1} << index;
        auto found = statements.find(mask);
        if (found == statements.end()) {
            QStringList names;
            QStringList parameters;
            for (std::size_t i = 0; i < values.size(); ++i) {
                names.append(quoteIdentifier(columns[values[i].first].name()));
                parameters.append(QStringLiteral("?") + QString::number(i + 1));
            }
            found = statements
                        .emplace(mask, QStringLiteral("INSERT INTO ") + quotedTable + QStringLiteral(" (") +
                                           names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
                                           parameters.join(QStringLiteral(", ")) + u')')
                        .first;
        }
        SqlStatement inserting = connection.prepare(found->second);
        for (std::size_t i = 0; i < values.size(); ++i)
            inserting.bind(static_cast<int>(i + 1), values[i].second);
        inserting.run();
    }
    connection.noteWrite(table.actualTableName(), UpdateKind::insert);
}

QCoro::Task<std::vector<DbMap>> AppDatabase::allMaps() {
    SqlConnection& c = connection();
    // Rows of equal last_opened (in practice all of them) keep the order they were stored in.
    co_return mapsTable().select(
        c, selectAll(mapsTable()) + QStringLiteral(" ORDER BY \"last_opened\" DESC, rowid ASC"));
}

QCoro::Task<std::optional<DbMap>> AppDatabase::mapById(const QString& mapId) {
    SqlConnection& c = connection();
    co_return firstOf(
        mapsTable().select(c, selectAll(mapsTable()) + QStringLiteral(" WHERE \"id\" = ?"), {mapId}));
}

QCoro::Task<std::vector<DbSheet>> AppDatabase::sheetsForMap(const QString& mapId) {
    SqlConnection& c = connection();
    co_return sheetsTable().select(
        c, selectAll(sheetsTable()) + QStringLiteral(" WHERE \"map_id\" = ? ORDER BY \"display_order\" ASC"),
        {mapId});
}

// A map of thousands of nodes takes more pages than the page cache holds, so a scan in one
// direction finds none of them cached: each read evicts the pages the next read starts with. A
// scan against the direction of the one before starts with the pages that one left in the cache,
// and on the encrypted file each page found there is a page not decrypted again (a third of a
// 10,000-node map). Callers hand the rows, or what they made of them, out in stored order either way.
bool AppDatabase::scanNodesEach(const QString& columns, const QString& condition,
                                const std::vector<SqlValue>& parameters,
                                const std::function<void(DbNode&&)>& take) {
    SqlConnection& c = connection();
    const bool backwards = std::exchange(scanNodesBackwards_, !scanNodesBackwards_);
    nodesTable().selectEach(
        c,
        columns + QStringLiteral(" WHERE ") + condition +
            (backwards ? QStringLiteral(" ORDER BY rowid DESC") : QStringLiteral(" ORDER BY rowid")),
        parameters, take);
    return backwards;
}

std::vector<DbNode> AppDatabase::scanNodes(const QString& columns, const QString& condition,
                                           const std::vector<SqlValue>& parameters) {
    std::vector<DbNode> rows;
    if (scanNodesEach(columns, condition, parameters,
                      [&rows](DbNode&& row) { rows.push_back(std::move(row)); }))
        std::reverse(rows.begin(), rows.end());
    return rows;
}

bool AppDatabase::scanNodesOfMapWithoutEmbeddings(const QString& mapId,
                                                  const std::function<void(DbNode&&)>& take) {
    return scanNodesEach(selectNodesWithoutEmbedding(nodesTable()), QStringLiteral("\"map_id\" = ?"), {mapId},
                         take);
}

QCoro::Task<std::vector<DbNode>> AppDatabase::nodesForMap(const QString& mapId) {
    co_return scanNodes(selectAll(nodesTable()), QStringLiteral("\"map_id\" = ?"), {mapId});
}

QCoro::Task<std::vector<DbNode>> AppDatabase::nodesForMapWithoutEmbeddings(const QString& mapId) {
    std::vector<DbNode> rows;
    if (scanNodesOfMapWithoutEmbeddings(mapId, [&rows](DbNode&& row) { rows.push_back(std::move(row)); }))
        std::reverse(rows.begin(), rows.end());
    co_return rows;
}

QCoro::Task<std::vector<DbEdge>> AppDatabase::edgesForSheet(const QString& sheetId) {
    SqlConnection& c = connection();
    co_return edgesTable().select(c, selectAll(edgesTable()) + QStringLiteral(" WHERE \"sheet_id\" = ?"),
                                  {sheetId});
}

QCoro::Task<std::vector<DbBoundary>> AppDatabase::boundariesForSheet(const QString& sheetId) {
    SqlConnection& c = connection();
    co_return boundariesTable().select(
        c, selectAll(boundariesTable()) + QStringLiteral(" WHERE \"sheet_id\" = ?"), {sheetId});
}

QCoro::Task<std::vector<DbNamedStyle>> AppDatabase::namedStylesForMap(const QString& mapId) {
    SqlConnection& c = connection();
    co_return namedStylesTable().select(
        c, selectAll(namedStylesTable()) + QStringLiteral(" WHERE \"map_id\" = ?"), {mapId});
}

QCoro::Task<void> AppDatabase::saveMindMap(const MindMap& map) {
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

    SqlConnection& c = connection();
    c.transaction([&] {
        insertOrUpdate(c, mapsTable(), mapToCompanion(map));
        for (const Sheet& sheet : map.sheets()) insertOrUpdate(c, sheetsTable(), sheetToCompanion(sheet));
        upsertAll(nodesTable(), nodeRecords);
        upsertAll(edgesTable(), edgeRecords);
        upsertAll(namedStylesTable(), styleRecords);
        upsertAll(boundariesTable(), boundaryRecords);
    });
    co_return;
}

QCoro::Task<void> AppDatabase::upsertMap(const MapsCompanion& record) {
    insertOrUpdate(connection(), mapsTable(), record);
    co_return;
}

QCoro::Task<void> AppDatabase::upsertNode(const NodesCompanion& record) {
    insertOrUpdate(connection(), nodesTable(), record);
    co_return;
}

QCoro::Task<void> AppDatabase::upsertNodes(const std::vector<NodesCompanion>& records) {
    upsertAll(nodesTable(), records);
    co_return;
}

QCoro::Task<void> AppDatabase::upsertEdges(const std::vector<EdgesCompanion>& records) {
    upsertAll(edgesTable(), records);
    co_return;
}

QCoro::Task<void> AppDatabase::upsertNamedStyles(const std::vector<NamedStylesCompanion>& records) {
    upsertAll(namedStylesTable(), records);
    co_return;
}

QCoro::Task<void> AppDatabase::upsertBoundaries(const std::vector<BoundariesCompanion>& records) {
    upsertAll(boundariesTable(), records);
    co_return;
}

QCoro::Task<int> AppDatabase::renameMap(const QString& mapId, const QString& title) {
    MapsCompanion record;
    record.title = title;
    record.modifiedAt = LocalDateTime::now();
    co_return static_cast<int>(updateById(connection(), mapsTable(), record, mapId));
}

QCoro::Task<int> AppDatabase::deleteMap(const QString& mapId) {
    SqlConnection& c = connection();
    const std::vector<SqlValue> id{mapId};
    const qint64 removed = c.transaction([&] {
        for (const SqlTable* owned : std::initializer_list<const SqlTable*>{
                 &nodeChatMessagesTable(), &mapChatMessagesTable(), &aiContributionsTable(),
                 &boundariesTable(), &edgesTable(), &namedStylesTable(), &nodesTable(), &sheetsTable()})
            deleteWhere(c, *owned, QStringLiteral("\"map_id\" = ?"), id);
        return deleteWhere(c, mapsTable(), QStringLiteral("\"id\" = ?"), id);
    });
    co_return static_cast<int>(removed);
}

QCoro::Task<void> AppDatabase::insertMapRows(MapRowsSlice slice) {
    // Every record is checked before the first statement, so a bad one writes nothing at all.
    const auto check = [](const auto& table, const auto& records) {
        for (const auto& record : records) table.requireIntegrity(record, true);
    };
    check(sheetsTable(), slice.sheets);
    check(nodesTable(), slice.nodes);
    check(edgesTable(), slice.edges);
    check(namedStylesTable(), slice.namedStyles);
    check(boundariesTable(), slice.boundaries);
    check(mapsTable(), slice.maps);
    SqlConnection& c = connection();
    c.transaction([&] {
        insertAll(c, sheetsTable(), slice.sheets);
        insertAll(c, nodesTable(), slice.nodes);
        insertAll(c, edgesTable(), slice.edges);
        insertAll(c, namedStylesTable(), slice.namedStyles);
        insertAll(c, boundariesTable(), slice.boundaries);
        insertAll(c, mapsTable(), slice.maps);
    });
    co_return;
}

std::unique_ptr<MapRowsWriter> AppDatabase::mapRowsWriter() {
    connection();
    std::shared_ptr<MasterKey> key = options_.applyKey ? nullptr : ActiveMasterKey::current();
    if (!options_.applyKey && (!key || key->destroyed()))
        throw StateError(lockedMessage);
    return std::unique_ptr<MapRowsWriter>(new MapRowsWriter(
        MapRowsWriter::Opening{*filePath_, options_.applyKey, options_.verifyEncryption, std::move(key)}));
}

MapRowsWriter::MapRowsWriter(Opening opening) : opening_(std::move(opening)) {}

MapRowsWriter::~MapRowsWriter() {
    rollback();
}

void MapRowsWriter::begin() {
    std::unique_ptr<SqlConnection> opened = SqlConnection::open(opening_.path);
    try {
        applyEncryptionKey(*opened, opening_.applyKey, opening_.verifyEncryption, opening_.key);
    } catch (...) {
        opening_.key.reset();
        throw;
    }
    opening_.key.reset();
    opened->executeScript(QStringLiteral("BEGIN"));
    connection_ = std::move(opened);
}

void MapRowsWriter::commit() {
    if (!connection_)
        throw StateError("The import's transaction is no longer open");
    try {
        connection_->executeScript(QStringLiteral("COMMIT"));
    } catch (...) {
        rollback();
        throw;
    }
    connection_.reset();
}

void MapRowsWriter::rollback() noexcept {
    if (!connection_)
        return;
    // SQLite may have rolled back already (after some I/O errors); closing ends what is left.
    try {
        connection_->executeScript(QStringLiteral("ROLLBACK"));
    } catch (...) {
    }
    connection_.reset();
}

QCoro::Task<qint64> AppDatabase::discardMapRows(const QString& mapId, int limit) {
    SqlConnection& c = connection();
    const qint64 removed = c.transaction([&] {
        // The maps row first: the library never lists a map of which only a part is left.
        qint64 total = deleteWhere(c, mapsTable(), QStringLiteral("\"id\" = ?"), {SqlValue(mapId)});
        for (const SqlTable* owned : std::initializer_list<const SqlTable*>{
                 &nodeChatMessagesTable(), &mapChatMessagesTable(), &aiContributionsTable(),
                 &boundariesTable(), &edgesTable(), &namedStylesTable(), &nodesTable(), &sheetsTable()}) {
            if (total >= limit)
                break;
            const QString table = quoteIdentifier(owned->actualTableName());
            total += deleteWhere(c, *owned,
                                 QStringLiteral("rowid IN (SELECT rowid FROM ") + table +
                                     QStringLiteral(" WHERE \"map_id\" = ? LIMIT ?)"),
                                 {SqlValue(mapId), SqlValue(static_cast<qint64>(limit - total))});
        }
        return total;
    });
    co_return removed;
}

QCoro::Task<void> AppDatabase::deleteNode(const QString& nodeId) {
    deleteWhere(connection(), nodesTable(), QStringLiteral("\"id\" = ?"), {nodeId});
    co_return;
}

void AppDatabase::storePositions(SqlConnection& connection, const NodePositions& positions) {
    const QString sql =
        updateOneRow +
        QStringLiteral("\"nodes\" SET \"position_x\" = ?, \"position_y\" = ? WHERE \"id\" = ?");
    for (const auto& [nodeId, position] : positions) {
        std::vector<SqlValue> parameters(3);
        if (position.x)
            parameters[0] = SqlValue(*position.x);
        if (position.y)
            parameters[1] = SqlValue(*position.y);
        parameters[2] = SqlValue(nodeId);
        if (connection.execute(sql, parameters) > 0)
            connection.noteWrite(nodesTable().actualTableName(), UpdateKind::update);
    }
}

QCoro::Task<void> AppDatabase::storeNodePositions(const NodePositions& positions) {
    if (positions.empty())
        co_return;
    storePositions(connection(), positions);
}

QCoro::Task<void> AppDatabase::storeComputedPositions(const NodePositions& positions) {
    if (positions.empty())
        co_return;
    SqlConnection& c = connection();
    c.transaction([&] { storePositions(c, positions); });
}

QCoro::Task<int> AppDatabase::storeMissingPositions(const NodePositions& positions) {
    if (positions.empty())
        co_return 0;
    SqlConnection& c = connection();
    const QString sql =
        updateOneRow + QStringLiteral(
                           "\"nodes\" SET \"position_x\" = ?, \"position_y\" = ? WHERE \"id\" = ? AND "
                           "(\"position_x\" IS NULL OR \"position_y\" IS NULL)");
    qint64 stored = 0;
    c.transaction([&] {
        for (const auto& [nodeId, position] : positions) {
            std::vector<SqlValue> parameters(3);
            if (position.x)
                parameters[0] = SqlValue(*position.x);
            if (position.y)
                parameters[1] = SqlValue(*position.y);
            parameters[2] = SqlValue(nodeId);
            stored += c.execute(sql, parameters);
        }
        if (stored > 0)
            c.noteWrite(nodesTable().actualTableName(), UpdateKind::update);
    });
    co_return static_cast<int>(stored);
}

QCoro::Task<std::optional<qint64>> AppDatabase::nodeSliceEnd(qint64 afterRowId, int count) {
    SqlConnection& c = connection();
    // Both are seeks in the rowid tree; counting rows off would read every one of them.
    std::vector<SqlRow> rows =
        c.select(QStringLiteral("SELECT min(rowid) FROM \"nodes\" WHERE rowid > ?"), {SqlValue(afterRowId)});
    if (rows.empty() || rows.front().at(0).isNull())
        co_return std::nullopt;
    const qint64 first = rows.front().at(0).toInteger();
    rows = c.select(QStringLiteral("SELECT max(rowid) FROM \"nodes\""));
    const qint64 last = rows.front().at(0).toInteger();
    const qint64 span = std::max(1, count) - 1;
    co_return last - first <= span ? last : first + span;
}

QCoro::Task<std::vector<DbNode>> AppDatabase::nodesInRowRange(qint64 afterRowId, qint64 upToRowId) {
    SqlConnection& c = connection();
    co_return nodesTable().select(c,
                                  selectNodesWithoutEmbedding(nodesTable()) +
                                      QStringLiteral(" WHERE rowid > ? AND rowid <= ? ORDER BY rowid"),
                                  {SqlValue(afterRowId), SqlValue(upToRowId)});
}

QCoro::Task<std::vector<AppDatabase::NodePlacementCounts>> AppDatabase::nodePlacementCounts(qint64 afterRowId,
                                                                                            qint64 upToRowId) {
    SqlConnection& c = connection();
    const std::vector<SqlRow> rows = c.select(
        QStringLiteral("SELECT \"map_id\", count(*), "
                       "sum(CASE WHEN \"position_x\" IS NULL OR \"position_y\" IS NULL THEN 1 ELSE 0 END), "
                       "total(\"modified_at\") FROM \"nodes\" WHERE rowid > ? AND rowid <= ? GROUP BY \"map_id\""),
        {SqlValue(afterRowId), SqlValue(upToRowId)});
    std::vector<NodePlacementCounts> counts;
    counts.reserve(rows.size());
    for (const SqlRow& row : rows)
        counts.push_back({row.at(0).toText(), row.at(1).toInteger(), row.at(2).toInteger(), row.at(3).toInteger()});
    co_return counts;
}

namespace {

std::vector<AppDatabase::UnpositionedNodes> unpositionedNodesOn(SqlConnection& c,
                                                                const std::optional<QString>& mapId) {
    // The condition is the index's own, word for word, so that SQLite reads through the index.
    QString sql = QStringLiteral(
        "SELECT u.\"map_id\", count(*), total(u.\"modified_at\"), total(length(coalesce(u.\"parent_id\", "
        "''))), "
        "total(coalesce(p.\"modified_at\", -1)), total(coalesce(p.\"collapsed\", 0)), "
        "total(CASE WHEN p.\"node_type\" = 'floating' THEN 1 ELSE 0 END) "
        "FROM \"nodes\" AS u LEFT JOIN \"nodes\" AS p ON p.\"id\" = u.\"parent_id\" "
        "WHERE (u.\"position_x\" IS NULL OR u.\"position_y\" IS NULL)");
    std::vector<SqlValue> parameters;
    if (mapId) {
        sql += QStringLiteral(" AND u.\"map_id\" = ?");
        parameters.emplace_back(*mapId);
    }
    sql += QStringLiteral(" GROUP BY u.\"map_id\"");
    std::vector<AppDatabase::UnpositionedNodes> found;
    for (const SqlRow& row : c.select(sql, parameters)) {
        QStringList parts;
        for (std::size_t i = 1; i < row.size(); ++i) parts.append(QString::number(row.at(i).toInteger()));
        found.push_back({row.at(0).toText(), row.at(1).toInteger(), parts.join(u'/')});
    }
    return found;
}

}  // namespace

QCoro::Task<std::vector<AppDatabase::UnpositionedNodes>> AppDatabase::unpositionedNodes(
    std::optional<QString> mapId) {
    co_return unpositionedNodesOn(connection(), mapId);
}

std::vector<AppDatabase::UnpositionedNodes> MapRowsWriter::unpositionedNodes(const QString& mapId) {
    if (!connection_)
        throw StateError("The import's transaction is no longer open");
    return unpositionedNodesOn(*connection_, mapId);
}

QCoro::Task<std::vector<SqlRow>> AppDatabase::customSelect(const QString& sql,
                                                           std::vector<SqlValue> parameters) {
    co_return connection().select(sql, parameters);
}

AppDatabase::PageCounts AppDatabase::pageCounts() const {
    if (!connection_)
        return {};
    const SqlConnection::PageCounts counts = connection_->pageCounts();
    return {counts.hits, counts.misses, counts.writes};
}

QCoro::Task<qint64> AppDatabase::customStatement(const QString& sql, std::vector<SqlValue> parameters) {
    co_return connection().execute(sql, parameters);
}

}  // namespace idealoom
