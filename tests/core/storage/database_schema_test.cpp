/*
 * Checks what opening a database file does to its schema when the file is new, comes from an older
 * version, is marked as newer, or stopped half-way through a step. A test writes the starting
 * state through a raw connection, closes it, and then makes a store call on the fixture's
 * database, which opens the file and runs the opening check. A second raw connection reads the
 * outcome from SQLite's own catalogue and version number. Older files come from one builder that
 * replays the steps; a separate parameterised test compares whole schemas of upgraded and fresh
 * files.
 */
#include <gtest/gtest.h>

#include "core/storage/chat_store.h"
#include "core/storage/contribution_store.h"
#include "core/storage/database_fixture.h"
#include "core/storage/database_schema.h"
#include "core/storage/embedding_store.h"
#include "core/storage/map_store.h"
#include "core/storage/node_store.h"
#include "core/storage/sql_cipher.h"
#include "core/storage/sql_table.h"

namespace idealoom::testing {
namespace {

QStringList columnsOf(SqlConnection& connection, const QString& table) {
    QStringList names;
    for (const SqlRow& row : connection.select(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table)))
        names.append(row.value(QStringLiteral("name")).toText());
    return names;
}

// The rowid order of sqlite_master is the order of creation here, so callers can compare the whole
// list and not just its members. The name filter drops SQLite's own entries, such as the automatic
// index behind a text primary key, which would otherwise add to the index counts.
QStringList namesOf(SqlConnection& connection, const QString& type) {
    QStringList names;
    for (const SqlRow& row : connection.select(
             QStringLiteral(
                 "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' ORDER BY rowid"),
             {type}))
        names.append(row.at(0).toText());
    return names;
}

// In the order in which a new file gets them, because the first test compares this list with the
// rowid order of the catalogue.
const QStringList allTables{"maps",
                            "sheets",
                            "nodes",
                            "edges",
                            "named_styles",
                            "boundaries",
                            "ai_contributions",
                            "node_chat_messages",
                            "map_chat_messages"};
const QString nodeChatIndex = QStringLiteral("idx_node_chat_messages_map_node_created_at");
const QString mapChatIndex = QStringLiteral("idx_map_chat_messages_map_created_at");
const QString unpositionedIndex = QStringLiteral("idx_nodes_unpositioned");
// The reads of one map by its id, made after the placement index.
const QStringList lookupIndexes{"idx_nodes_map",        "idx_sheets_map",       "idx_edges_sheet",
                                "idx_named_styles_map", "idx_boundaries_sheet", "idx_ai_contributions_map"};
// The order of a table created whole, with created_at last. A table that was built up by ALTER
// TABLE has the same columns in another order; see the appended lists further down.
const QStringList fullNodeChatColumns{"id",           "map_id",       "node_id",    "role",
                                      "content",      "content_html", "model_name", "raw_prompt",
                                      "raw_response", "created_at"};
const QStringList fullMapChatColumns{"id",         "map_id",     "role",         "content",   "content_html",
                                     "model_name", "raw_prompt", "raw_response", "created_at"};

// The six map tables as every version wrote them, then `ai_contributions` as version 2 added it:
// the form they had when version 8 was current, kept here as it was rather than read from today's
// column lists, so that a column added to a table today with no upgrade step shows as a difference.
const char* const kTablesOfEveryVersion[] = {
    R"sql(CREATE TABLE "maps" ("id" TEXT NOT NULL, "title" TEXT NOT NULL, )sql"
    R"sql("source_format" TEXT NOT NULL, "created_at" INTEGER NOT NULL, )sql"
    R"sql("modified_at" INTEGER NOT NULL, "last_opened" INTEGER NULL, )sql"
    R"sql("properties_json" TEXT NULL, PRIMARY KEY ("id"));)sql",
    R"sql(CREATE TABLE "sheets" ("id" TEXT NOT NULL, )sql"
    R"sql("map_id" TEXT NOT NULL REFERENCES maps (id) ON DELETE CASCADE, "title" TEXT NOT NULL, )sql"
    R"sql("root_node_id" TEXT NOT NULL, "display_order" INTEGER NOT NULL DEFAULT 0, )sql"
    R"sql(PRIMARY KEY ("id"));)sql",
    R"sql(CREATE TABLE "nodes" ("id" TEXT NOT NULL, )sql"
    R"sql("map_id" TEXT NOT NULL REFERENCES maps (id) ON DELETE CASCADE, )sql"
    R"sql("sheet_id" TEXT NOT NULL REFERENCES sheets (id) ON DELETE CASCADE, )sql"
    R"sql("parent_id" TEXT NULL, "node_text" TEXT NOT NULL DEFAULT '', "note_html" TEXT NULL, )sql"
    R"sql("detail_html" TEXT NULL, "image_ref" TEXT NULL, "link" TEXT NULL, )sql"
    R"sql("position_x" REAL NULL, "position_y" REAL NULL, )sql"
    R"sql("collapsed" INTEGER NOT NULL DEFAULT 0 CHECK ("collapsed" IN (0, 1)), )sql"
    R"sql("position_side" TEXT NOT NULL DEFAULT 'bottomOrRight', )sql"
    R"sql("node_type" TEXT NOT NULL DEFAULT 'normal', "created_at" INTEGER NOT NULL, )sql"
    R"sql("modified_at" INTEGER NOT NULL, "style_json" TEXT NULL, "edge_style_json" TEXT NULL, )sql"
    R"sql("icons_json" TEXT NULL, "tags_json" TEXT NULL, "attributes_json" TEXT NULL, )sql"
    R"sql("cloud_json" TEXT NULL, "task_json" TEXT NULL, "summary_of_json" TEXT NULL, )sql"
    R"sql("localised_style_ref" TEXT NULL, "embedding" BLOB NULL, PRIMARY KEY ("id"));)sql",
    R"sql(CREATE TABLE "edges" ("id" TEXT NOT NULL, )sql"
    R"sql("map_id" TEXT NOT NULL REFERENCES maps (id) ON DELETE CASCADE, )sql"
    R"sql("sheet_id" TEXT NOT NULL REFERENCES sheets (id) ON DELETE CASCADE, )sql"
    R"sql("source_id" TEXT NOT NULL, "target_id" TEXT NOT NULL, "label" TEXT NULL, )sql"
    R"sql("style_json" TEXT NULL, PRIMARY KEY ("id"));)sql",
    R"sql(CREATE TABLE "named_styles" ("id" TEXT NOT NULL, )sql"
    R"sql("map_id" TEXT NOT NULL REFERENCES maps (id) ON DELETE CASCADE, "name" TEXT NOT NULL, )sql"
    R"sql("style_json" TEXT NOT NULL, PRIMARY KEY ("id"));)sql",
    R"sql(CREATE TABLE "boundaries" ("id" TEXT NOT NULL, )sql"
    R"sql("map_id" TEXT NOT NULL REFERENCES maps (id) ON DELETE CASCADE, )sql"
    R"sql("sheet_id" TEXT NOT NULL REFERENCES sheets (id) ON DELETE CASCADE, )sql"
    R"sql("node_ids_json" TEXT NOT NULL, "title" TEXT NULL, "style_json" TEXT NULL, )sql"
    R"sql(PRIMARY KEY ("id"));)sql",
    R"sql(CREATE TABLE "ai_contributions" ("id" TEXT NOT NULL, "node_id" TEXT NOT NULL, )sql"
    R"sql("map_id" TEXT NOT NULL REFERENCES maps (id) ON DELETE CASCADE, )sql"
    R"sql("contribution_type" TEXT NOT NULL, "model_name" TEXT NOT NULL, )sql"
    R"sql("added_at" INTEGER NOT NULL, "content_preview" TEXT NULL, PRIMARY KEY ("id"));)sql",
};

// Builds a file as the program of schema version `version` left it, with one row in each table
// that version had.
class OlderFileBuilder {
public:
    explicit OlderFileBuilder(SqlConnection& connection) : c_(connection) {}

    // The steps are cumulative: version 5, for example, gets the six map tables, the
    // contributions, both chat tables and both chat indexes, but neither content_html nor the raw
    // columns. The column order of the result depends on the order of these blocks, and the
    // expected lists of the upgrade test rely on it.
    void build(int version) {
        // The first six entries are the map tables that exist from version 1; entry 6 is the
        // contributions table, added below. A new entry has to go after these, or the fixed
        // indexes pick the wrong statement.
        for (int i = 0; i < 6; ++i) c_.executeScript(QString::fromUtf8(kTablesOfEveryVersion[i]));
        if (version >= 2)
            c_.executeScript(QString::fromUtf8(kTablesOfEveryVersion[6]));
        if (version >= 3)
            c_.executeScript(QStringLiteral(
                R"(CREATE TABLE "node_chat_messages" ("id" TEXT NOT NULL, "map_id" TEXT NOT NULL REFERENCES maps (id) )"
                R"(ON DELETE CASCADE, "node_id" TEXT NOT NULL REFERENCES nodes (id) ON DELETE CASCADE, "role" TEXT NOT )"
                R"(NULL, "content" TEXT NOT NULL, "created_at" INTEGER NOT NULL, PRIMARY KEY ("id"));)"));
        if (version >= 4) {
            addColumn(QStringLiteral("node_chat_messages"), QStringLiteral("model_name"));
            // Unlike the frozen table texts, the two chat index statements are taken from
            // DatabaseSchema, so a change there also changes the older files built here.
            c_.executeScript(DatabaseSchema::nodeChatIndexStatement());
        }
        if (version >= 5) {
            // At version 5 this table already has model_name, while the node chat table got its
            // own by an added column at version 4. That is why model_name stands before created_at
            // here and after it there.
            c_.executeScript(QStringLiteral(
                R"(CREATE TABLE "map_chat_messages" ("id" TEXT NOT NULL, "map_id" TEXT NOT NULL REFERENCES maps (id) )"
                R"(ON DELETE CASCADE, "role" TEXT NOT NULL, "content" TEXT NOT NULL, "model_name" TEXT NULL, )"
                R"("created_at" INTEGER NOT NULL, PRIMARY KEY ("id"));)"));
            c_.executeScript(DatabaseSchema::mapChatIndexStatement());
        }
        if (version >= 6)
            addColumn(QStringLiteral("node_chat_messages"), QStringLiteral("content_html"));
        if (version >= 7)
            addColumn(QStringLiteral("map_chat_messages"), QStringLiteral("content_html"));
        if (version >= 8) {
            // Both chat tables get the pair in the same order, prompt before response, which puts
            // these two columns last in both appended lists.
            for (const QString& table :
                 {QStringLiteral("node_chat_messages"), QStringLiteral("map_chat_messages")}) {
                addColumn(table, QStringLiteral("raw_prompt"));
                addColumn(table, QStringLiteral("raw_response"));
            }
        }
        fillRows(version);
        // The version number decides which steps the opening check runs. Tests that need a
        // mismatch between number and tables call build() first and then overwrite this value.
        c_.executeScript(QStringLiteral("PRAGMA user_version = %1;").arg(version));
    }

private:
    // SQLite puts an added column at the end of the table, after created_at. It is nullable and
    // has no default, so rows inserted without naming it read as NULL.
    void addColumn(const QString& table, const QString& column) {
        c_.executeScript(
            QStringLiteral("ALTER TABLE \"%1\" ADD COLUMN \"%2\" TEXT NULL;").arg(table, column));
    }

    // Rows go in parents first, map, sheet, node and then what refers to them, so that the inserts
    // also hold where foreign keys are enforced. The ids and texts used here are the ones the
    // upgrade test looks up afterwards.
    void fillRows(int version) {
        c_.execute(
            QStringLiteral("INSERT INTO maps (id, title, source_format, created_at, modified_at) "
                           "VALUES ('m1', 'Old map', 'native', 100, 200)"));
        c_.execute(QStringLiteral(
            "INSERT INTO sheets (id, map_id, title, root_node_id) VALUES ('s1', 'm1', 'Sheet', 'n1')"));
        c_.execute(
            QStringLiteral("INSERT INTO nodes (id, map_id, sheet_id, node_text, created_at, modified_at) "
                           "VALUES ('n1', 'm1', 's1', 'Root', 100, 100)"));
        // This insert names no columns, so its seven values must match the number and order of
        // columns in the frozen contributions table.
        if (version >= 2)
            c_.execute(QStringLiteral(
                "INSERT INTO ai_contributions VALUES ('c1', 'n1', 'm1', 'note', 'qwen', 300, 'p')"));
        // Names just the columns of version 3, so the same statement works for later versions too;
        // model_name, content_html and the raw columns stay NULL where they exist.
        if (version >= 3)
            c_.execute(QStringLiteral(
                "INSERT INTO node_chat_messages (id, map_id, node_id, role, content, created_at) "
                "VALUES ('q1', 'm1', 'n1', 'user', 'Why?', 400)"));
        if (version >= 5)
            c_.execute(
                QStringLiteral("INSERT INTO map_chat_messages (id, map_id, role, content, created_at) "
                               "VALUES ('r1', 'm1', 'assistant', 'Because.', 500)"));
    }

    // Not owned: the connection has to outlive the builder and stay open through build().
    SqlConnection& c_;
};

using DatabaseSchemaTest = DatabaseTest;

TEST_F(DatabaseSchemaTest, NewFileGetsNineTablesTheChatIndexesThePlacementIndexAndVersionEight) {
    // The call is there for its side effect: the database opens its file and creates the schema,
    // so that the raw connection below has something to read. What it clears does not matter, as
    // there are no nodes yet.
    complete(db->embeddings().clearAll());
    auto raw = openRaw();
    EXPECT_EQ(namesOf(*raw, QStringLiteral("table")), allTables);
    // The order is part of the check: the two chat indexes come first, then the placement index,
    // then the lookups by map and sheet.
    EXPECT_EQ(namesOf(*raw, QStringLiteral("index")),
              (QStringList{nodeChatIndex, mapChatIndex, unpositionedIndex} + lookupIndexes));
    EXPECT_EQ(DatabaseSchema::storedVersion(*raw), DatabaseSchema::version);
    EXPECT_EQ(columnsOf(*raw, QStringLiteral("node_chat_messages")), fullNodeChatColumns);
    EXPECT_EQ(columnsOf(*raw, QStringLiteral("map_chat_messages")), fullMapChatColumns);
    EXPECT_EQ(columnsOf(*raw, QStringLiteral("nodes")).size(), 26);
}

// Needs no database file, since it compares generated text. IF NOT EXISTS in the expected
// statement is what lets creation run over a file that already has the table, as the version 0
// test below requires.
TEST(DatabaseSchemaStatementTest, CreationStatementsFollowTheDeclaredForm) {
    EXPECT_EQ(DatabaseSchema::table(QStringLiteral("sheets")).createStatement(),
              QStringLiteral(
                  R"(CREATE TABLE IF NOT EXISTS "sheets" ("id" TEXT NOT NULL, "map_id" TEXT NOT NULL )"
                  R"(REFERENCES maps (id) ON DELETE CASCADE, "title" TEXT NOT NULL, "root_node_id" TEXT NOT )"
                  R"(NULL, "display_order" INTEGER NOT NULL DEFAULT 0, PRIMARY KEY ("id"));)"));
    const SqlTable& nodes = DatabaseSchema::table(QStringLiteral("nodes"));
    EXPECT_EQ(nodes.column(QStringLiteral("collapsed"))->definition(),
              QStringLiteral(R"("collapsed" INTEGER NOT NULL DEFAULT 0 CHECK ("collapsed" IN (0, 1)))"));
    EXPECT_EQ(nodes.column(QStringLiteral("position_side"))->definition(),
              QStringLiteral(R"("position_side" TEXT NOT NULL DEFAULT 'bottomOrRight')"));
    EXPECT_EQ(nodes.column(QStringLiteral("embedding"))->definition(),
              QStringLiteral(R"("embedding" BLOB NULL)"));
    // Only references declared with REFERENCES count: nodes also has a parent_id, but it is a
    // plain text column, so nodes is not listed as its own parent.
    EXPECT_EQ(nodes.cascadeParents(), (QStringList{"maps", "sheets"}));
}

// One starting version with the column order each chat table must have after the upgrade. The
// order differs by version because a table missing from the old file is created whole, while an
// existing one has its columns appended.
struct UpgradeCase {
    int from;
    QStringList nodeChatColumns;
    QStringList mapChatColumns;
};

class SchemaUpgradeTest : public DatabaseTest, public ::testing::WithParamInterface<UpgradeCase> {};

// Covers the data as well as the schema: what the builder inserted for a version must still be
// readable through the stores after the upgrade, and tables that version lacked must come out
// empty.
TEST_P(SchemaUpgradeTest, OlderFileReachesVersionEightWithItsRowsIntact) {
    const UpgradeCase& row = GetParam();
    // The temporary connection lives until the end of this statement, so the old file is complete
    // and closed before the first store call opens it.
    OlderFileBuilder(*openRaw()).build(row.from);

    EXPECT_EQ(valueOf(db->maps().all()).size(), 1u);
    auto raw = openRaw();
    EXPECT_EQ(DatabaseSchema::storedVersion(*raw), DatabaseSchema::version);
    EXPECT_EQ(namesOf(*raw, QStringLiteral("table")).size(), 9);
    // Three indexes, two for chats and one for placement, plus the six lookups make nine,
    // whichever version the file started from.
    EXPECT_EQ(namesOf(*raw, QStringLiteral("index")).size(), 3 + lookupIndexes.size());
    EXPECT_TRUE(namesOf(*raw, QStringLiteral("index")).contains(unpositionedIndex));
    EXPECT_EQ(columnsOf(*raw, QStringLiteral("node_chat_messages")), row.nodeChatColumns);
    EXPECT_EQ(columnsOf(*raw, QStringLiteral("map_chat_messages")), row.mapChatColumns);

    const auto map = valueOf(db->maps().byId(QStringLiteral("m1")));
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->title, QStringLiteral("Old map"));
    EXPECT_EQ(valueOf(db->nodes().ofMap(QStringLiteral("m1"))).front().nodeText, QStringLiteral("Root"));
    // The contribution c1 was written from version 2 on. A file of version 1 gets the table during
    // the upgrade, so the node has none.
    EXPECT_EQ(valueOf(db->contributions().nodeHasAny(QStringLiteral("n1"))), row.from >= 2);
    const auto nodeThread = valueOf(db->chats().nodeThread(QStringLiteral("m1"), QStringLiteral("n1")));
    // Asserted, not just expected, so that a wrong size ends the test before front() is used. From
    // version 3 the thread holds the single message q1; from versions 1 and 2 it is empty and the
    // block below is skipped.
    ASSERT_EQ(nodeThread.size(), row.from >= 3 ? 1u : 0u);
    if (!nodeThread.empty()) {
        EXPECT_EQ(nodeThread.front().content, QStringLiteral("Why?"));
        // The old row never had a prompt, so the column must read as absent and not as an empty
        // string.
        EXPECT_FALSE(nodeThread.front().rawPrompt.has_value());
    }
    EXPECT_EQ(valueOf(db->chats().mapThread(QStringLiteral("m1"))).size(), row.from >= 5 ? 1u : 0u);
}

// The six columns of version 3 come first, then those that steps 4, 6 and 8 add at the end, in
// that order.
const QStringList appendedNodeChat{"id",         "map_id",     "node_id",      "role",       "content",
                                   "created_at", "model_name", "content_html", "raw_prompt", "raw_response"};
// Starts with the table as version 5 created it, model_name included, followed by the column of
// step 7 and the two of step 8.
const QStringList appendedMapChat{"id",         "map_id",       "role",       "content",     "model_name",
                                  "created_at", "content_html", "raw_prompt", "raw_response"};

// Versions 1 and 2 have no chat table, so both are created in today's order. Versions 3 and 4 have
// the node chat table, so that one keeps its old order and grows at the end. From version 5 on
// this holds for both tables.
INSTANTIATE_TEST_SUITE_P(Versions, SchemaUpgradeTest,
                         ::testing::Values(UpgradeCase{1, fullNodeChatColumns, fullMapChatColumns},
                                           UpgradeCase{2, fullNodeChatColumns, fullMapChatColumns},
                                           UpgradeCase{3, appendedNodeChat, fullMapChatColumns},
                                           UpgradeCase{4, appendedNodeChat, fullMapChatColumns},
                                           UpgradeCase{5, appendedNodeChat, appendedMapChat},
                                           UpgradeCase{7, appendedNodeChat, appendedMapChat}),
                         [](const ::testing::TestParamInfo<UpgradeCase>& caseInfo) {
                             return "FromVersion" + std::to_string(caseInfo.param.from);
                         });

// The parts of a CREATE TABLE statement (column definitions and table constraints), each with its
// white space made uniform, in sorted order: an added column goes to the end of its table, so the
// order of the parts is not what tells two files apart.
QStringList definitionsOf(const QString& createStatement) {
    const qsizetype open = createStatement.indexOf(u'(');
    const qsizetype close = createStatement.lastIndexOf(u')');
    QStringList parts;
    QString part;
    int depth = 0;
    bool quoted = false;
    // The text runs from after the first opening bracket to before the last closing one, so depth
    // starts at 0 for the columns themselves and a trailing semicolon plays no role.
    for (const QChar c : createStatement.mid(open + 1, close - open - 1)) {
        if (c == u'"' || c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u'(')
            ++depth;
        if (!quoted && c == u')')
            --depth;
        // Skips the comma itself with continue, so it ends up in neither part.
        if (!quoted && depth == 0 && c == u',') {
            parts << part.simplified();
            part.clear();
            continue;
        }
        part += c;
    }
    // The last part has no comma after it and would be lost without this line.
    parts << part.simplified();
    parts.sort();
    return parts;
}

// Everything the file says of its schema: each table's columns with their types, defaults,
// references and checks, its constraints, and every index with its columns and condition.
QStringList schemaShape(SqlConnection& connection) {
    QStringList shape;
    for (const SqlRow& row : connection.select(
             QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name"))) {
        const QString type = row.at(0).toText();
        const QString name = row.at(1).toText();
        if (type == QLatin1String("table")) {
            for (const QString& definition : definitionsOf(row.at(3).toText()))
                shape << name + QStringLiteral(": ") + definition;
            // These lines record the indexes that have no SQL text of their own too. The origin
            // tells an index made by CREATE INDEX from one that stands behind a key or a unique
            // constraint.
            for (const SqlRow& index :
                 connection.select(QStringLiteral("PRAGMA index_list(\"%1\")").arg(name)))
                shape << name + QStringLiteral(" index: unique ") +
                             QString::number(index.value(QStringLiteral("unique")).toInteger()) +
                             QStringLiteral(", origin ") + index.value(QStringLiteral("origin")).toText();
            continue;
        }
        // An index SQLite made for a key has no statement: the table's list above names it.
        if (!row.at(3).isNull())
            shape << type + u' ' + name + QStringLiteral(" on ") + row.at(2).toText() + QStringLiteral(": ") +
                         row.at(3).toText().simplified();
    }
    return shape;
}

// Works on two files in its own folder and calls the opening check directly, without a database
// object. The parameter is the version the upgraded file starts from.
class UpgradedFileTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        // The key is shared state outside the fixture, and open() dereferences it, so it must be
        // set before a test body opens a file. TearDown clears it again so that it does not reach
        // the next test.
        ActiveMasterKey::set(keyOf(1));
    }
    void TearDown() override { ActiveMasterKey::clear(); }

    // The key has to be applied before any other statement, because SQLCipher needs it to read or
    // write the first page. Both files of a test use the same key and differ by name alone.
    std::unique_ptr<SqlConnection> open(const QString& name) const {
        auto connection = SqlConnection::open(folder.filePath(name));
        applyRawKey(*connection, *ActiveMasterKey::current());
        return connection;
    }

    QTemporaryDir folder;
};

// A forgotten upgrade step shows here even for a nullable column, which every read would take
// for a stored NULL; so does a column added without a new version. A file of today's version, as
// the builder makes it, must already be what a fresh file is.
TEST_P(UpgradedFileTest, HasTheSchemaOfAFreshFile) {
    auto fresh = open(QStringLiteral("fresh.db"));
    DatabaseSchema::runOpeningCheck(*fresh);
    auto upgraded = open(QStringLiteral("upgraded.db"));
    OlderFileBuilder(*upgraded).build(GetParam());
    DatabaseSchema::runOpeningCheck(*upgraded);

    // Checked apart from the shapes, because the version number is not part of sqlite_master and a
    // difference there would not show in schemaShape().
    EXPECT_EQ(DatabaseSchema::storedVersion(*upgraded), DatabaseSchema::version);
    EXPECT_EQ(schemaShape(*upgraded), schemaShape(*fresh));
}

// The end of Range is exclusive, so with version 8 this runs 1 to 8. A new schema version adds its
// own case here without a change, but build() must then know that version's step.
INSTANTIATE_TEST_SUITE_P(EveryOlderVersion, UpgradedFileTest,
                         ::testing::Range(1, DatabaseSchema::version + 1),
                         [](const ::testing::TestParamInfo<int>& version) {
                             return "FromVersion" + std::to_string(version.param);
                         });

// Step 5 creates the map chat table and its index together and skips both when the table is
// already there. The file here has such a table, without the columns of the later steps.
TEST_F(DatabaseSchemaTest, VersionFourFileWithAMapChatTableKeepsItAndGetsNoMapChatIndex) {
    {
        // The inner block closes the raw connection before the database opens the same file.
        auto raw = openRaw();
        OlderFileBuilder(*raw).build(4);
        raw->executeScript(QStringLiteral(
            R"(CREATE TABLE "map_chat_messages" ("id" TEXT NOT NULL, "map_id" TEXT NOT NULL, "role" TEXT NOT NULL, )"
            R"("content" TEXT NOT NULL, "created_at" INTEGER NOT NULL, PRIMARY KEY ("id"));)"));
    }
    complete(db->embeddings().clearAll());
    auto raw = openRaw();
    EXPECT_EQ(namesOf(*raw, QStringLiteral("index")),
              (QStringList{nodeChatIndex, unpositionedIndex} + lookupIndexes));
    // The five columns it was made with, then content_html from step 7 and the raw pair from step
    // 8. There is no model_name, because for this table that column comes with the creation in
    // step 5, which was skipped.
    EXPECT_EQ(columnsOf(*raw, QStringLiteral("map_chat_messages")),
              (QStringList{"id", "map_id", "role", "content", "created_at", "content_html", "raw_prompt",
                           "raw_response"}))
        << "steps 7 and 8 still add their columns";
}

// With a number above the current one, neither steps nor table creation run: the tables of version
// 3 stay as they are, with no map chat table and six columns in the node chat. Only the number
// changes, from 9 to 8.
TEST_F(DatabaseSchemaTest, NewerFileIsLeftUnchangedAndStoredAsVersionEight) {
    {
        auto raw = openRaw();
        OlderFileBuilder(*raw).build(3);
        raw->executeScript(QStringLiteral("PRAGMA user_version = 9;"));
    }
    complete(db->embeddings().clearAll());
    auto raw = openRaw();
    EXPECT_EQ(DatabaseSchema::storedVersion(*raw), DatabaseSchema::version);
    EXPECT_FALSE(DatabaseSchema::tableExists(*raw, QStringLiteral("map_chat_messages")));
    EXPECT_EQ(columnsOf(*raw, QStringLiteral("node_chat_messages")).size(), 6);
}

// A file made before the placement index gets it at its next opening, and only nodes without a
// position are in it.
TEST_F(DatabaseSchemaTest, VersionEightFileWithoutThePlacementIndexGetsIt) {
    {
        auto raw = openRaw();
        OlderFileBuilder(*raw).build(1);
        raw->executeScript(QStringLiteral("PRAGMA user_version = 8;"));
    }
    EXPECT_EQ(valueOf(db->maps().all()).size(), 1u);
    auto raw = openRaw();
    EXPECT_TRUE(namesOf(*raw, QStringLiteral("index")).contains(unpositionedIndex));
    // INDEXED BY makes SQLite reject the statement if it cannot answer it from that index, so this
    // also proves that the index condition covers the WHERE clause. Both counts come to 1 here, as
    // the builder's node n1 has no position.
    EXPECT_EQ(raw->select(QStringLiteral("SELECT count(*) FROM nodes INDEXED BY idx_nodes_unpositioned "
                                         "WHERE position_x IS NULL OR position_y IS NULL"))
                  .front()
                  .at(0)
                  .toInteger(),
              raw->select(QStringLiteral(
                              "SELECT count(*) FROM nodes WHERE position_x IS NULL OR position_y IS NULL"))
                  .front()
                  .at(0)
                  .toInteger());
}

// The tables are those of version 1 and the number says 8. Step 2 would have created the
// contributions table, so its absence shows that the number alone decides and that missing tables
// are not filled in.
TEST_F(DatabaseSchemaTest, VersionEightFileRunsNoStepAtAll) {
    {
        auto raw = openRaw();
        OlderFileBuilder(*raw).build(1);
        raw->executeScript(QStringLiteral("PRAGMA user_version = 8;"));
    }
    EXPECT_EQ(valueOf(db->maps().all()).size(), 1u);
    EXPECT_FALSE(DatabaseSchema::tableExists(*openRaw(), QStringLiteral("ai_contributions")));
}

// A file SQLite has just created also has version 0, so this one takes the path of a new file:
// missing tables are created, existing ones are left alone, and no upgrade step adds columns. The
// chat table therefore stays at its six columns.
TEST_F(DatabaseSchemaTest, VersionZeroFileKeepsItsTablesAndReceivesTheMissingOnes) {
    openRaw()->executeScript(QStringLiteral(
        R"(CREATE TABLE "node_chat_messages" ("id" TEXT NOT NULL, "map_id" TEXT NOT NULL, "node_id" TEXT NOT NULL, )"
        R"("role" TEXT NOT NULL, "content" TEXT NOT NULL, "created_at" INTEGER NOT NULL, PRIMARY KEY ("id"));)"));
    complete(db->embeddings().clearAll());
    auto raw = openRaw();
    EXPECT_EQ(namesOf(*raw, QStringLiteral("table")).size(), 9);
    EXPECT_EQ(namesOf(*raw, QStringLiteral("index")).size(), 3 + lookupIndexes.size());
    EXPECT_EQ(columnsOf(*raw, QStringLiteral("node_chat_messages")).size(), 6)
        << "no column is added at version 0";
    EXPECT_EQ(DatabaseSchema::storedVersion(*raw), DatabaseSchema::version);
}

// Sets up the state after an interrupted step 5: the table exists in today's form but the number
// is still 4. The step takes the table as a sign that it has been done and does not come back for
// the index.
TEST_F(DatabaseSchemaTest, StepFiveThatStoppedBeforeItsIndexCreatesNoIndexNextTime) {
    {
        auto raw = openRaw();
        OlderFileBuilder(*raw).build(4);
        raw->executeScript(DatabaseSchema::table(QStringLiteral("map_chat_messages")).createStatement());
    }
    complete(db->embeddings().clearAll());
    EXPECT_FALSE(namesOf(*openRaw(), QStringLiteral("index")).contains(mapChatIndex));
}

// SQLite itself treats column names as equal whatever their case, so this exactness belongs to
// columnExists(). The last check passes the name of an existing index, which stands in the same
// catalogue as the tables.
TEST_F(DatabaseSchemaTest, ColumnCheckIsExactAndCaseSensitive) {
    complete(db->embeddings().clearAll());
    auto raw = openRaw();
    EXPECT_TRUE(DatabaseSchema::columnExists(*raw, QStringLiteral("nodes"), QStringLiteral("node_text")));
    EXPECT_FALSE(DatabaseSchema::columnExists(*raw, QStringLiteral("nodes"), QStringLiteral("Node_Text")));
    EXPECT_FALSE(DatabaseSchema::tableExists(*raw, nodeChatIndex)) << "an index is no table";
}

}  // namespace
}  // namespace idealoom::testing
