#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/storage/database_error.h"
#include "core/storage/database_fixture.h"
#include "core/storage/invalid_data_error.h"

namespace idealoom::testing {
namespace {

LocalDateTime atSeconds(qint64 value) {
    return LocalDateTime::fromSecsSinceEpoch(value);
}

NodesCompanion minimalNodeRecord(const QString& id = QStringLiteral("n1")) {
    NodesCompanion record;
    record.id = id;
    record.mapId = QStringLiteral("m1");
    record.sheetId = QStringLiteral("s1");
    record.createdAt = atSeconds(100);
    record.modifiedAt = atSeconds(100);
    return record;
}

// Every table's row and update records against its column list: one field per column, in
// order, and a row field may hold no value exactly where its column may be NULL.
template <typename Table>
class TableDeclarationTest : public ::testing::Test {};

using Tables = ::testing::Types<AiContributionsTable, BoundariesTable, EdgesTable, MapChatMessagesTable, MapsTable,
                                NamedStylesTable, NodeChatMessagesTable, NodesTable, SheetsTable>;
TYPED_TEST_SUITE(TableDeclarationTest, Tables);

template <typename Record>
std::vector<bool> optionalFields() {
    std::vector<bool> optional;
    Record probe{};
    Record::visitFields(probe, [&](auto& field) {
        using Field = std::remove_cvref_t<decltype(field)>;
        if constexpr (record_support::IsColumnValue<Field>::value)
            optional.push_back(record_support::IsOptional<typename Field::ValueType>::value);
        else
            optional.push_back(record_support::IsOptional<Field>::value);
    });
    return optional;
}

TYPED_TEST(TableDeclarationTest, FieldsAndColumnsAgree) {
    using Row = typename TypeParam::RowRecord;
    using Update = typename TypeParam::UpdateRecord;
    const auto specs = Row::columnSpecs();
    std::vector<bool> nullable;
    for (const ColumnSpec& spec : specs)
        nullable.push_back(spec.nullable);
    EXPECT_EQ(optionalFields<Row>(), nullable) << Row::typeName;
    EXPECT_EQ(optionalFields<Update>(), nullable) << Update::typeName;
    EXPECT_NO_THROW(Row{}.toColumns());
}

TEST(TableRecordCheckTest, MissingAndNullValuesAreReportedTogether) {
    NodesCompanion record = minimalNodeRecord();
    record.createdAt = ColumnValue<LocalDateTime>::absent();
    record.mapId = ColumnValue<QString>::sqlNull();
    const NodesTable table;
    const QList<IntegrityFailure> failures = table.validateIntegrity(record, true);
    ASSERT_EQ(failures.size(), 2);
    EXPECT_EQ(failures[0].field, QStringLiteral("mapId"));
    EXPECT_EQ(failures[0].reason, QStringLiteral("This column is not nullable, so NULL cannot be written"));
    EXPECT_EQ(failures[1].field, QStringLiteral("createdAt"));
    EXPECT_EQ(failures[1].reason, QStringLiteral("This value was required, but isn't present"));
    EXPECT_EQ(table.validateIntegrity(record, false).size(), 1) << "on update only the NULL fails";

    NodesCompanion defaulted = minimalNodeRecord();
    defaulted.nodeText = ColumnValue<QString>::sqlNull();
    EXPECT_EQ(table.validateIntegrity(defaulted, true).size(), 1) << "a default does not make NULL writable";
    EXPECT_TRUE(table.validateIntegrity(minimalNodeRecord(), true).isEmpty());
}

TEST(TableRecordCheckTest, ErrorMessageStartsWithTheRecordAndListsOneFailurePerLine) {
    NodeChatMessagesCompanion record;
    record.id = QStringLiteral("q1");
    record.content = QStringLiteral("Why?");
    record.rawPrompt = std::nullopt;
    try {
        NodeChatMessagesTable().requireIntegrity(record, true);
        FAIL() << "the record lacks required values";
    } catch (const InvalidDataError& error) {
        QStringList fields;
        for (const IntegrityFailure& failure : error.failures()) fields.append(failure.field);
        EXPECT_EQ(fields, (QStringList{"mapId", "nodeId", "role", "createdAt"}));
        const QString message = QString::fromUtf8(error.what());
        EXPECT_TRUE(message.startsWith(
            QStringLiteral("NodeChatMessagesCompanion(id: Value(q1), mapId: Value.absent()")))
            << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("rawPrompt: Value(null)")));
        EXPECT_TRUE(message.contains(QStringLiteral(" cannot be used for that because:\nmapId: ")));
        EXPECT_TRUE(message.contains(QStringLiteral("\nnodeId: This value was required, but isn't present")));
    }
}

TEST(TableRecordCheckTest, UpdateRequiresNothing) {
    MapsCompanion record;
    record.title = QStringLiteral("Renamed");
    EXPECT_TRUE(MapsTable().validateIntegrity(record, false).isEmpty());
    EXPECT_FALSE(MapsTable().validateIntegrity(record, true).isEmpty());
}

TEST(TableRecordCheckTest, ColumnMapsHoldPresentValuesAndRowsLeaveNullsOut) {
    MapsCompanion record;
    record.title = QStringLiteral("T");
    record.lastOpened = std::nullopt;
    const SqlColumnValues columns = record.toColumns();
    ASSERT_EQ(columns.size(), 2);
    EXPECT_EQ(columns[0].first, QStringLiteral("title"));
    EXPECT_EQ(columns[1].first, QStringLiteral("last_opened"));
    EXPECT_TRUE(columns[1].second.isNull());

    const DbMap row{.id = "m1",
                    .title = "T",
                    .sourceFormat = "native",
                    .createdAt = atSeconds(1),
                    .modifiedAt = atSeconds(2)};
    QStringList written;
    for (const auto& [name, value] : row.toColumns()) written.append(name);
    EXPECT_EQ(written, (QStringList{"id", "title", "source_format", "created_at", "modified_at"}));
}

TEST(TableRecordFormTest, JsonTextAndEqualityFollowTheFields) {
    const DbMap map{.id = "m1",
                    .title = "T",
                    .sourceFormat = "xmind",
                    .createdAt = atSeconds(1),
                    .modifiedAt = atSeconds(2)};
    const auto json = map.toJson();
    EXPECT_EQ(json.dump(),
              R"({"id":"m1","title":"T","sourceFormat":"xmind","createdAt":1000,"modifiedAt":2000,)"
              R"("lastOpened":null,"propertiesJson":null})");

    const DbSheet sheet{.id = "s1", .mapId = "m1", .title = "Main", .rootNodeId = "n1", .displayOrder = 2};
    EXPECT_EQ(sheet.toString(),
              QStringLiteral("DbSheet(id: s1, mapId: m1, title: Main, rootNodeId: n1, displayOrder: 2)"));

    DbNode a{.id = "n1", .embedding = QByteArray("\x01\x02", 2)};
    DbNode b{.id = "n1", .embedding = QByteArray("\x01\x02", 2)};
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.embedding = QByteArray("\x01\x03", 2);
    EXPECT_NE(a, b);
    EXPECT_EQ(DbNode{.embedding = QByteArray("\xff", 1)}.toJson()["embedding"].dump(), "[255]");
}

TEST(TableDescriptorTest, AliasQualifiesColumnsAndTakesPartInEquality) {
    const NodesTable nodes;
    const NodesTable excluded = nodes.createAlias(QStringLiteral("excluded"));
    EXPECT_EQ(excluded.actualTableName(), QStringLiteral("nodes"));
    EXPECT_EQ(excluded.aliasedName(), QStringLiteral("excluded"));
    EXPECT_EQ(excluded.columns().front().qualifiedName(), QStringLiteral("\"excluded\".\"id\""));
    EXPECT_EQ(nodes.columns().front().qualifiedName(), QStringLiteral("\"nodes\".\"id\""));
    EXPECT_FALSE(nodes == excluded);
    EXPECT_TRUE(nodes == NodesTable());
    EXPECT_EQ(qHash(nodes), qHash(NodesTable()));
    EXPECT_EQ(nodes.primaryKey(), QSet<QString>{QStringLiteral("id")});
}

using TableRecordReadTest = DatabaseTest;

TEST_F(TableRecordReadTest, RowsAreReadByNameWithAnOptionalPrefix) {
    complete(db->nodes().upsert(minimalNodeRecord()));
    const auto rows = valueOf(db->customSelect(QStringLiteral(
        "SELECT position_x AS \"nodes.position_x\", id AS \"nodes.id\", map_id AS \"nodes.map_id\", "
        "sheet_id AS \"nodes.sheet_id\", node_text AS \"nodes.node_text\", collapsed AS \"nodes.collapsed\", "
        "position_side AS \"nodes.position_side\", node_type AS \"nodes.node_type\", "
        "created_at AS \"nodes.created_at\", modified_at AS \"nodes.modified_at\" FROM nodes")));
    const DbNode node = db->nodesTable().map(rows.front(), QStringLiteral("nodes"));
    EXPECT_EQ(node.id, QStringLiteral("n1"));
    EXPECT_EQ(node.createdAt, atSeconds(100));
    EXPECT_FALSE(node.positionX.has_value());

    EXPECT_THROW(db->nodesTable().map(rows.front()), DatabaseError)
        << "without the prefix the NOT NULL id is missing";
}

TEST_F(TableRecordReadTest, StoredValuesOfAnotherKindAreConvertedByTheColumnsStorage) {
    complete(db->nodes().upsert(minimalNodeRecord()));
    valueOf(
        db->customStatement(QStringLiteral("UPDATE nodes SET node_text = 42, created_at = 150.9, modified_at "
                                           "= '160', embedding = 'AB', collapsed = 1")));
    const DbNode node = valueOf(db->nodes().ofMap(QStringLiteral("m1"))).front();
    EXPECT_EQ(node.nodeText, QStringLiteral("42"));
    EXPECT_EQ(node.createdAt, atSeconds(150));
    EXPECT_EQ(node.modifiedAt, atSeconds(160));
    EXPECT_EQ(node.embedding, QByteArray("AB"));
    EXPECT_TRUE(node.collapsed);
}

// Reading straight from the statement shares a text equal to the row before; the records must
// still equal those read value by value, whatever the texts, NULLs and stored kinds in between.
TEST_F(TableRecordReadTest, RepeatedTextsReadAsTheValuesRead) {
    const QString longText = QString(300, QChar(0x00e9));
    struct Row {
        const char* id;
        std::optional<QString> note;
        QString text;
    };
    const std::vector<Row> table = {
        {"a", QStringLiteral("n\u00f6te \U0001F600"), QStringLiteral("same")},
        {"b", QStringLiteral("n\u00f6te \U0001F600"), QStringLiteral("same")},
        {"c", std::nullopt, QString()},
        {"d", QStringLiteral("n\u00f6te \U0001F600"), QString()},
        {"e", QString(), longText},
        {"f", QString(), longText},
        {"g", QStringLiteral("n\u00f6te"), QStringLiteral("\u65e5\u672c")},
        {"h", std::nullopt, QStringLiteral("\u65e5\u672c")},
    };
    for (const Row& row : table) {
        NodesCompanion record = minimalNodeRecord(QString::fromLatin1(row.id));
        record.noteHtml = row.note;
        record.nodeText = row.text;
        record.iconsJson = row.note;
        complete(db->nodes().upsert(record));
    }
    valueOf(db->customStatement(QStringLiteral("UPDATE nodes SET node_text = 42 WHERE id IN ('g', 'h')")));
    const std::vector<DbNode> read = valueOf(db->nodes().ofMap(QStringLiteral("m1")));
    const std::vector<DbNode> byValue = db->nodesTable().mapAll(
        valueOf(db->customSelect(QStringLiteral("SELECT * FROM nodes ORDER BY rowid"))));
    ASSERT_EQ(read.size(), table.size());
    EXPECT_EQ(read, byValue);
    EXPECT_EQ(read[5].nodeText, longText);
    EXPECT_EQ(read[3].noteHtml, read[0].noteHtml);
    EXPECT_FALSE(read[2].noteHtml.has_value());
    EXPECT_EQ(read[7].nodeText, QStringLiteral("42"));
}

}  // namespace
}  // namespace idealoom::testing
