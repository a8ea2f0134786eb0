/*
 * Gives command tests a seeded map in a real database and the means to inspect and break its
 * tables. Setup sets the key, opens the database, writes the rows and loads the map, each step
 * needing the one before. Tests then read either the loaded map, which shows a command's writes
 * only after reload(), or the tables themselves through the SQL helpers and dumpTables(). Derived
 * fixtures change the tree by overriding seedNodes(). Write failures are made with triggers kept
 * in the database, so they last until healWrites() drops them.
 */
#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <array>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/crypto/active_master_key.h"
#include "core/crypto/master_key.h"
#include "core/models/mind_map.h"
#include "core/storage/app_database.h"
#include "core/storage/chat_store.h"
#include "core/storage/contribution_store.h"
#include "core/storage/database_schema.h"
#include "core/storage/map_store.h"
#include "core/storage/sql_table.h"
#include "document/commands/database_completion.h"
#include "document/commands/sheet_layout.h"
#include "document/layout/node_metrics.h"
#include "document/load_mind_map.h"
#include "support/async_helpers.h"

// A real encrypted database in a temporary folder, keyed from the active-key slot as the program
// keys it, holding one map: a root with two branches, a floating node, notes, embeddings, node
// and map chats and AI contribution rows.
namespace idealoom::testing {

// Every row of every table, as text, in rowid order; nodes.modified_at is masked where a
// comparison allows writes to stamp it.
using TableDump = std::map<std::string, std::vector<std::string>>;

// With mask, a command and its undo can be compared although both stamp the row; compare shows the
// stamps as well.
enum class ModifiedTimes { compare, mask };

// `staleEmbeddings`: nodes whose embedding a write may have marked stale (NULL); an undo does not
// bring a stale embedding back, it is made again at the next search.
inline TableDump dumpTables(AppDatabase& database, ModifiedTimes times = ModifiedTimes::mask,
                            const QStringList& staleEmbeddings = {}) {
    TableDump dump;
    for (const SqlTable* table : DatabaseSchema::tables()) {
        const QString name = table->actualTableName();
        // The rowid is part of each line, so a row that was deleted and inserted again under
        // another rowid shows as a difference even if its other cells are equal.
        const auto rows = finishNow(
            database.customSelect(QStringLiteral("SELECT rowid AS dump_rowid, * FROM \"%1\" ORDER BY rowid").arg(name)));
        auto& lines = dump[name.toStdString()];
        for (const SqlRow& row : rows) {
            QStringList cells;
            // The table name is tested first, so the id column is read only from rows of nodes.
            const bool stale = name == QLatin1String("nodes") && staleEmbeddings.contains(row.value("id").toText());
            for (std::size_t i = 0; i < row.size(); ++i) {
                const QString column = row.layout().names().at(int(i));
                // A masked cell stays in the line as "modified_at=*" or "embedding=*", so a NULL
                // and a stored vector compare equal while the columns still line up.
                const bool masked = (times == ModifiedTimes::mask && name == QLatin1String("nodes") &&
                                     column == QLatin1String("modified_at")) ||
                                    (stale && column == QLatin1String("embedding"));
                cells.append(column + u'=' + (masked ? QStringLiteral("*") : row.at(i).debugText()));
            }
            lines.push_back(cells.join(QStringLiteral(" | ")).toStdString());
        }
    }
    return dump;
}

// Gives the same bytes on each call: 3, 14, 25 and so on, cut to one byte by the cast. The crash
// tests need this, as their child process opens the parent's database with a key it makes itself.
inline std::shared_ptr<MasterKey> testKey() {
    std::array<unsigned char, MasterKey::kLength> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(3 + i * 11);
    return MasterKey::fromBytes(bytes);
}

// A fixed time, so the seeded rows do not depend on when the test runs.
inline LocalDateTime seedTime() { return LocalDateTime::fromSecsSinceEpoch(1'600'000'000); }

// Filled by position, so short entries can stop after y and take the defaults. A new field belongs
// at the end with a default, or the existing lists would shift.
struct SeedNode {
    QString id;
    std::optional<QString> parent;
    double x;
    double y;
    PositionSide side = PositionSide::bottomOrRight;
    NodeType type = NodeType::normal;
    std::optional<QString> note{};
};

class EditorDatabaseTest : public ::testing::Test {
protected:
    static inline const QString mapId = QStringLiteral("map-1");
    static inline const QString sheetId = QStringLiteral("sheet-1");
    static inline const QString rootId = QStringLiteral("node-root");

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        // The slot must be filled before the database is opened and used, since the key is taken
        // from there.
        ActiveMasterKey::set(testKey());
        db = makeDatabase();
        // Called from SetUp and not from a constructor, so that an overriding seedNodes() of a
        // derived fixture is the one used.
        seed();
        reload();
    }

    void TearDown() override {
        // The database is let go before the key is cleared, the reverse of the order in SetUp.
        db.reset();
        ActiveMasterKey::clear();
    }

    // Opens the fixture's folder, so a second call after db.reset() finds what was stored before.
    // The result is only returned; the caller has to put it in db.
    std::shared_ptr<AppDatabase> makeDatabase() {
        AppDatabase::Options options;
        options.dataDirectory = [path = folder.path()] { return path; };
        return std::make_shared<AppDatabase>(std::move(options));
    }

    // The tree: root -> a (a1, a2 with a note), b (b1), floating f.
    virtual std::vector<SeedNode> seedNodes() const {
        // The floating node has the root as its parent too; only its type sets it apart from
        // node-a and node-b. Both branches have the same x, so they form the root's sibling group.
        return {
            {rootId, std::nullopt, 0, 0},
            {"node-a", rootId, 160, -40},
            {"node-a1", "node-a", 300, -60, PositionSide::bottomOrRight, NodeType::normal, "<p>Old note</p>"},
            {"node-a2", "node-a", 300, -20},
            {"node-b", rootId, 160, 40},
            {"node-b1", "node-b", 300, 40},
            {"node-f", rootId, 500, 300, PositionSide::bottomOrRight, NodeType::floating},
        };
    }

    void seed() {
        std::vector<MindMapNode> nodes;
        for (const SeedNode& spec : seedNodes()) {
            // Tags and an attribute are given to each node so that a dump also shows when a
            // command loses them.
            nodes.push_back(MindMapNode({
                .id = spec.id,
                .mapId = mapId,
                .sheetId = sheetId,
                .parentId = spec.parent,
                .text = QStringLiteral("Text of ") + spec.id,
                .noteHtml = spec.note,
                .positionX = spec.x,
                .positionY = spec.y,
                .positionSide = spec.side,
                .nodeType = spec.type,
                .createdAt = seedTime(),
                .modifiedAt = seedTime(),
                .tags = {QStringLiteral("tag")},
                .attributes = {NodeAttribute(QStringLiteral("k"), QStringLiteral("v"))},
            }));
        }
        const MindMap seeded({
            .id = mapId,
            .title = QStringLiteral("Plans"),
            .createdAt = seedTime(),
            .modifiedAt = seedTime(),
            .sheets = {Sheet({.id = sheetId, .mapId = mapId, .title = QStringLiteral("Sheet"), .rootNodeId = rootId})},
            .nodes = ModelList<MindMapNode>(std::move(nodes)),
        });
        finishNow(db->maps().save(seeded));
        // Set by SQL after the save, as the update reaches only rows that exist. The bytes just
        // make the column non-NULL, so a test can tell a kept embedding from one marked stale.
        finishNow(db->customStatement(QStringLiteral("UPDATE nodes SET embedding = ?"), {QByteArray(8, '\x01')}));
        addChat(QStringLiteral("chat-a1"), QStringLiteral("node-a1"));
        addChat(QStringLiteral("chat-b1"), QStringLiteral("node-b1"));
        addContribution(QStringLiteral("contrib-a1"), QStringLiteral("node-a1"));
        addContribution(QStringLiteral("contrib-b"), QStringLiteral("node-b"));
        // A message tied to the map and to no node, so a dump also shows if a command on nodes
        // disturbs this table.
        MapChatMessagesCompanion mapChat;
        mapChat.id = QStringLiteral("map-chat-1");
        mapChat.mapId = mapId;
        mapChat.role = QStringLiteral("user");
        mapChat.content = QStringLiteral("Hello");
        mapChat.contentHtml = std::optional<QString>();
        mapChat.modelName = std::optional<QString>();
        mapChat.rawPrompt = std::optional<QString>();
        mapChat.rawResponse = std::optional<QString>();
        mapChat.createdAt = seedTime();
        finishNow(db->chats().insertMapMessage(mapChat));
    }

    // Everything but the id, the node and the text made from it is fixed, so the same seed gives
    // the same rows.
    void addChat(const QString& id, const QString& nodeId) {
        NodeChatMessagesCompanion chat;
        chat.id = id;
        chat.mapId = mapId;
        chat.nodeId = nodeId;
        chat.role = QStringLiteral("assistant");
        chat.content = QStringLiteral("About ") + nodeId;
        chat.contentHtml = std::optional<QString>();
        chat.modelName = std::optional<QString>(QStringLiteral("qwen2.5:7b"));
        chat.rawPrompt = std::optional<QString>();
        chat.rawResponse = std::optional<QString>();
        chat.createdAt = seedTime();
        finishNow(db->chats().insertNodeMessage(chat));
    }

    void addContribution(const QString& id, const QString& nodeId) {
        AiContributionsCompanion row;
        row.id = id;
        row.nodeId = nodeId;
        row.mapId = mapId;
        row.contributionType = QStringLiteral("note");
        row.modelName = QStringLiteral("qwen2.5:7b");
        row.addedAt = seedTime();
        row.contentPreview = std::optional<QString>(QStringLiteral("preview"));
        finishNow(db->contributions().insert(row));
    }

    // The map as the program loads it, and the nodes the commands are built from.
    void reload() {
        auto outcome = waitForOutcome(loadMindMap(*db, mapId));
        // Throws where an ASSERT would only leave this function and let the test go on with the
        // old map.
        if (outcome.error)
            throw std::runtime_error(outcome.error->toStdString());
        // Replaces the previous map, so references into it must not be kept across a reload.
        // node() returns a copy, which may be.
        map.emplace(*outcome.value);
    }

    ModelList<MindMapNode> sheetNodes() const { return map->nodesForSheet(sheetId); }

    // Searches the map as last loaded, not the table. An unknown id throws, so a misspelt one ends
    // the test at once.
    MindMapNode node(const QString& id) const {
        for (const MindMapNode& candidate : map->nodes()) {
            if (candidate.id() == id)
                return candidate;
        }
        throw std::invalid_argument("no node " + id.toStdString());
    }

    NodeMetrics metrics() const { return NodeMetrics(QApplication::font()); }
    SheetLayout layout() const { return SheetLayout(sheetNodes(), rootId, metrics()); }

    // Takes the first column of the first row. A query without rows gives a default-made SqlValue,
    // not an error.
    SqlValue scalar(const QString& sql, std::vector<SqlValue> parameters = {}) const {
        const auto rows = finishNow(db->customSelect(sql, std::move(parameters)));
        return rows.empty() ? SqlValue() : rows.front().at(0);
    }

    SqlValue column(const QString& nodeId, const QString& name) const {
        // The column name is put into the SQL text because a parameter can stand for a value only;
        // the id is bound as one.
        return scalar(QStringLiteral("SELECT \"%1\" FROM nodes WHERE id = ?").arg(name), {nodeId});
    }

    qint64 count(const QString& table) const {
        return scalar(QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(table)).toInteger();
    }

    // A fault device inside the real database: every write of that node's row fails.
    void failWritesOf(const QString& nodeId) {
        // One trigger for each kind of write. An INSERT has only a NEW row, so it tests NEW.id;
        // UPDATE and DELETE test OLD.id. For node-b the first is named fail_UPDATE_nodeb. ABORT
        // takes back the failing statement but leaves its transaction open, so undoing earlier
        // statements is up to the code under test.
        for (const char* event : {"UPDATE", "INSERT", "DELETE"}) {
            finishNow(db->customStatement(QStringLiteral("CREATE TRIGGER \"fail_%1_%2\" BEFORE %1 ON nodes WHEN %3 = '%4' "
                                                         "BEGIN SELECT RAISE(ABORT, 'injected failure'); END")
                                              .arg(QString::fromLatin1(event), QString(nodeId).remove(u'-'),
                                                   QLatin1String(qstrcmp(event, "INSERT") == 0 ? "NEW.id" : "OLD.id"),
                                                   nodeId)));
        }
    }

    // Drops all triggers found in the database, not just those of one node. The names are read in
    // full before the first drop.
    void healWrites() {
        const auto triggers =
            finishNow(db->customSelect(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'trigger'")));
        for (const SqlRow& row : triggers)
            finishNow(db->customStatement(QStringLiteral("DROP TRIGGER \"%1\"").arg(row.at(0).toText())));
    }

    // Declared before db, so it is destroyed after it: the folder is removed once the fixture has
    // let go of the database.
    QTemporaryDir folder;
    std::shared_ptr<AppDatabase> db;
    // Empty until the first reload(), and the helpers that read it do not check for that.
    std::optional<MindMap> map;
};

}  // namespace idealoom::testing

namespace std {
// Readable failures for dumps.
inline void PrintTo(const idealoom::testing::TableDump& dump, std::ostream* os) {
    // TableDump is just an alias of a std::map of standard types, so the lookup GoogleTest relies
    // on searches namespace std and would not find this overload in idealoom::testing.
    for (const auto& [table, rows] : dump) {
        *os << "\n[" << table << "]";
        for (const auto& row : rows)
            *os << "\n  " << row;
    }
}
}  // namespace std
