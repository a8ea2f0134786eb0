/*
 * Brings a database file to the schema version this program writes. runOpeningCheck reads the
 * number stored in the file and either creates the tables or runs the upgrade steps that number
 * still lacks; then come the lookup indexes and, last, the new number. Created tables and added
 * columns both take their SQL from the same SqlTable objects, so a column is defined in one place.
 */
#include "core/storage/database_schema.h"

#include <stdexcept>

#include "core/storage/ai_contribution_records.h"
#include "core/storage/boundary_records.h"
#include "core/storage/edge_records.h"
#include "core/storage/map_chat_message_records.h"
#include "core/storage/map_records.h"
#include "core/storage/named_style_records.h"
#include "core/storage/node_chat_message_records.h"
#include "core/storage/node_records.h"
#include "core/storage/sheet_records.h"
#include "core/storage/sql_connection.h"

namespace idealoom {
namespace {

// Uses the table's present definition, not that of the version which first had it, so a table made
// here already has the columns that later steps look for.
void createTable(SqlConnection& connection, const QString& name) {
    connection.executeScript(DatabaseSchema::table(name).createStatement());
}

// The table must exist in the file: columnExists answers false for a missing table too, and ALTER
// TABLE would then fail. The column must be one the schema declares, as its definition is taken
// from there.
void addTextColumnIfMissing(SqlConnection& connection, const QString& table, const QString& column) {
    if (DatabaseSchema::columnExists(connection, table, column))
        return;
    const SqlColumn* declared = DatabaseSchema::table(table).column(column);
    connection.executeScript(QStringLiteral("ALTER TABLE ") + quoteIdentifier(table) +
                             QStringLiteral(" ADD COLUMN ") + declared->definition() + u';');
}

// The steps add up: a file goes through each `from < n` above its own number. From 2, the node
// chat table is created with its present columns, so the later column steps find nothing to add to
// it; from 6, only the map chat's content_html and the two raw columns of both chats are looked
// for.
void upgrade(SqlConnection& connection, int from) {
    const QString contributions = QStringLiteral("ai_contributions");
    const QString nodeChat = QStringLiteral("node_chat_messages");
    const QString mapChat = QStringLiteral("map_chat_messages");
    if (from < 2 && !DatabaseSchema::tableExists(connection, contributions))
        createTable(connection, contributions);
    if (from < 3 && !DatabaseSchema::tableExists(connection, nodeChat))
        createTable(connection, nodeChat);
    if (from < 4) {
        if (DatabaseSchema::tableExists(connection, nodeChat))
            addTextColumnIfMissing(connection, nodeChat, QStringLiteral("model_name"));
        connection.executeScript(DatabaseSchema::nodeChatIndexStatement());
    }
    if (from < 5 && !DatabaseSchema::tableExists(connection, mapChat)) {
        createTable(connection, mapChat);
        connection.executeScript(DatabaseSchema::mapChatIndexStatement());
    }
    if (from < 6 && DatabaseSchema::tableExists(connection, nodeChat))
        addTextColumnIfMissing(connection, nodeChat, QStringLiteral("content_html"));
    if (from < 7 && DatabaseSchema::tableExists(connection, mapChat))
        addTextColumnIfMissing(connection, mapChat, QStringLiteral("content_html"));
    if (from < 8) {
        for (const QString& table : {nodeChat, mapChat}) {
            if (!DatabaseSchema::tableExists(connection, table))
                continue;
            addTextColumnIfMissing(connection, table, QStringLiteral("raw_prompt"));
            addTextColumnIfMissing(connection, table, QStringLiteral("raw_response"));
        }
    }
}

}  // namespace

QString DatabaseSchema::nodeChatIndexStatement() {
    return QStringLiteral(
        "CREATE INDEX IF NOT EXISTS idx_node_chat_messages_map_node_created_at ON "
        "node_chat_messages (map_id, node_id, created_at)");
}

QString DatabaseSchema::mapChatIndexStatement() {
    return QStringLiteral(
        "CREATE INDEX IF NOT EXISTS idx_map_chat_messages_map_created_at ON "
        "map_chat_messages (map_id, created_at)");
}

// Built on the first call and kept until the program ends, so references handed out by table()
// stay valid.
const std::vector<const SqlTable*>& DatabaseSchema::tables() {
    static const MapsTable maps;
    static const SheetsTable sheets;
    static const NodesTable nodes;
    static const EdgesTable edges;
    static const NamedStylesTable namedStyles;
    static const BoundariesTable boundaries;
    static const AiContributionsTable contributions;
    static const NodeChatMessagesTable nodeChat;
    static const MapChatMessagesTable mapChat;
    static const std::vector<const SqlTable*> all{
        &maps, &sheets, &nodes, &edges, &namedStyles, &boundaries, &contributions, &nodeChat, &mapChat};
    return all;
}

// An unknown name is a mistake in the program, not in the file, hence the logic_error.
const SqlTable& DatabaseSchema::table(const QString& name) {
    for (const SqlTable* candidate : tables()) {
        if (candidate->actualTableName() == name)
            return *candidate;
    }
    throw std::logic_error("no such table in the schema: " + name.toStdString());
}

// SQLite gives 0 for a file whose number was never set, which is how runOpeningCheck tells a new
// one.
int DatabaseSchema::storedVersion(SqlConnection& connection) {
    const std::vector<SqlRow> rows = connection.select(QStringLiteral("PRAGMA user_version;"));
    return rows.empty() ? 0 : static_cast<int>(rows.front().at(0).toInteger());
}

// The comparison is case-sensitive, unlike SQLite's own handling of table names, so the name must
// be spelled as in the schema.
bool DatabaseSchema::tableExists(SqlConnection& connection, const QString& table) {
    return !connection
                .select(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = ? AND name = ? LIMIT 1"),
                        {QStringLiteral("table"), table})
                .empty();
}

bool DatabaseSchema::columnExists(SqlConnection& connection, const QString& table, const QString& column) {
    // PRAGMA arguments cannot be bound; the names here are the schema's own, never outside input.
    const std::vector<SqlRow> rows =
        connection.select(QStringLiteral("PRAGMA table_info(") + quoteIdentifier(table) + u')');
    for (const SqlRow& row : rows) {
        if (row.value(QStringLiteral("name")).toText() == column)
            return true;
    }
    return false;
}

QString DatabaseSchema::unpositionedNodesIndexStatement() {
    // SQLite uses a partial index only where the query's own condition implies the index's, so a
    // reader must ask for these same NULL tests to profit from it.
    return QStringLiteral(
        "CREATE INDEX IF NOT EXISTS idx_nodes_unpositioned ON \"nodes\" (\"map_id\") "
        "WHERE \"position_x\" IS NULL OR \"position_y\" IS NULL;");
}

namespace {

struct LookupIndex {
    const char* name;
    const char* table;
    const char* column;
};

// An entry added here reaches existing files at their next opening, without a new schema version.
// IF NOT EXISTS looks at the index name alone, so an entry whose table or column changes needs a
// new name too.
constexpr LookupIndex lookupIndexes[] = {
    {"idx_nodes_map", "nodes", "map_id"},
    {"idx_sheets_map", "sheets", "map_id"},
    {"idx_edges_sheet", "edges", "sheet_id"},
    {"idx_named_styles_map", "named_styles", "map_id"},
    {"idx_boundaries_sheet", "boundaries", "sheet_id"},
    {"idx_ai_contributions_map", "ai_contributions", "map_id"},
};

QString lookupIndexStatement(const LookupIndex& index) {
    return QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3);")
        .arg(QLatin1String(index.name), quoteIdentifier(QLatin1String(index.table)),
             quoteIdentifier(QLatin1String(index.column)));
}

// The indexes that speed reads up but that no older build needs: made wherever their table is.
void makeLookupIndexes(SqlConnection& connection) {
    if (DatabaseSchema::tableExists(connection, QStringLiteral("nodes")))
        connection.executeScript(DatabaseSchema::unpositionedNodesIndexStatement());
    for (const LookupIndex& index : lookupIndexes) {
        if (DatabaseSchema::tableExists(connection, QLatin1String(index.table)))
            connection.executeScript(lookupIndexStatement(index));
    }
}

}  // namespace

void DatabaseSchema::runOpeningCheck(SqlConnection& connection) {
    const int stored = storedVersion(connection);
    // A current file still gets its lookup indexes, since they are not tied to a version step.
    if (stored == version) {
        makeLookupIndexes(connection);
        return;
    }
    if (stored == 0) {
        for (const SqlTable* table : tables()) connection.executeScript(table->createStatement());
        connection.executeScript(nodeChatIndexStatement());
        connection.executeScript(mapChatIndexStatement());
    } else {
        upgrade(connection, stored);
    }
    // A newer file is left as it is.
    if (stored < version)
        makeLookupIndexes(connection);
    // Written last: when a step above throws, the file keeps its old number and the next opening
    // starts from the same steps again.
    connection.executeScript(QStringLiteral("PRAGMA user_version = %1;").arg(version));
}

}  // namespace idealoom
