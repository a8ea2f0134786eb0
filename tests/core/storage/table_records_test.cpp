/*
 * Checks that each storage table's column list, row record and update record describe the same
 * columns, and that their text, JSON and SQL forms stay fixed. The typed tests walk the record
 * fields through visitFields and compare them with columnSpecs. The pinned tests fill records with
 * values derived from the column position, render them through storedForms and compare the result
 * with literal text. The remaining tests cover validation before a write, column maps, equality
 * and aliases. The last group writes node rows to a database and reads them back by name, by
 * prefix and in bulk.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/storage/database_error.h"
#include "core/storage/database_fixture.h"
#include "core/storage/invalid_data_error.h"

namespace idealoom::testing {
namespace {

// Takes whole seconds, the unit the date-time columns hold as well: a stored 150.9 reads back as
// atSeconds(150) further down. The JSON form counts in milliseconds, so atSeconds(1) appears there
// as 1000.
LocalDateTime atSeconds(qint64 value) {
    return LocalDateTime::fromSecsSinceEpoch(value);
}

// Sets just the five NOT NULL columns of nodes that have no default. The other NOT NULL ones
// (node_text, collapsed, position_side, node_type) stay absent and rely on their SQL defaults, so
// the record passes the insert check as it is. A new required column without a default has to be
// set here too, or the tests that expect a valid record fail.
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
// Runs the typed tests once per type in Tables. The pinned forms below keep a list of their own,
// so a new table has to be added in both places to be covered by both.
TYPED_TEST_SUITE(TableDeclarationTest, Tables);

// Returns one flag per field, in visiting order, telling whether the field can hold no value. For
// a boundaries record this gives four times false, then true for title and styleJson. The result
// depends on the field types alone, so it serves row and update records alike.
template <typename Record>
std::vector<bool> optionalFields() {
    std::vector<bool> optional;
    // visitFields needs an object to walk over; the values in it are never looked at.
    Record probe{};
    Record::visitFields(probe, [&](auto& field) {
        using Field = std::remove_cvref_t<decltype(field)>;
        // An update field is wrapped in a column value that may be absent whatever the column
        // allows, so the wrapper says nothing about NULL. The flag has to come from the type
        // inside it. A row field has no wrapper and is tested directly.
        if constexpr (record_support::IsColumnValue<Field>::value)
            optional.push_back(record_support::IsOptional<typename Field::ValueType>::value);
        else
            optional.push_back(record_support::IsOptional<Field>::value);
    });
    return optional;
}

// Comparing whole vectors catches a missing or extra field as well as a nullability that differs
// at one position. Two neighbouring columns of equal nullability could change places unnoticed
// here; the pinned forms show that, since they print names and definitions in order.
TYPED_TEST(TableDeclarationTest, FieldsAndColumnsAgree) {
    using Row = typename TypeParam::RowRecord;
    using Update = typename TypeParam::UpdateRecord;
    // The specs are the reference for both comparisons: the row's own column list supplies the
    // flags that the update record must match too.
    const auto specs = Row::columnSpecs();
    std::vector<bool> nullable;
    for (const ColumnSpec& spec : specs)
        nullable.push_back(spec.nullable);
    EXPECT_EQ(optionalFields<Row>(), nullable) << Row::typeName;
    EXPECT_EQ(optionalFields<Update>(), nullable) << Update::typeName;
    // A default-built row, with empty texts and a date-time at the epoch, must still convert to
    // columns. The pinned forms below depend on this when they render an empty record.
    EXPECT_NO_THROW(Row{}.toColumns());
}

// A value of each field type that differs by column, so that a column out of place shows.
template <typename T>
T sampleValue(int index) {
    // The optional case comes first and recurses on the inner type, so a filled sample holds a
    // value even in nullable columns. With index 4 a text becomes v4, an integer 40, a real 4.25
    // and a date-time 4000 seconds; a boolean is true for any index. The last branch serves blobs:
    // one byte equal to the index, then 0xff, which shows that bytes print as unsigned numbers, as
    // in [26, 255] for the embedding. A field type not named here must be constructible from a
    // QByteArray to compile.
    if constexpr (record_support::IsOptional<T>::value)
        return sampleValue<typename T::value_type>(index);
    else if constexpr (std::is_same_v<T, QString>)
        return QStringLiteral("v%1").arg(index);
    else if constexpr (std::is_same_v<T, qint64>)
        return qint64{10} * index;
    else if constexpr (std::is_same_v<T, double>)
        return index + 0.25;
    else if constexpr (std::is_same_v<T, bool>)
        return true;
    else if constexpr (std::is_same_v<T, LocalDateTime>)
        return atSeconds(1000 * index);
    else
        return QByteArray(1, static_cast<char>(index)) + QByteArray("\xff", 1);
}

// Fills the fields in visiting order with values numbered by position. It works for rows and for
// update records, so both samples of a table carry the same value in the same column and their
// printed forms can be compared by eye.
template <typename Record>
Record sampleRecord() {
    Record record{};
    // Incremented before use, so the first column gets 1. In nodes, position_x is the tenth field
    // and therefore reads 10.25 in the expected text.
    int index = 0;
    Record::visitFields(record, [&index](auto& field) {
        using Field = std::remove_cvref_t<decltype(field)>;
        // Assigning a plain value to an update field turns it from absent to present, which is why
        // the filled update record lists each of its columns.
        if constexpr (record_support::IsColumnValue<Field>::value)
            field = sampleValue<typename Field::ValueType>(++index);
        else
            field = sampleValue<Field>(++index);
    });
    return record;
}

// Keeps the names in the order of the list and drops the values. That is enough to see which
// columns a record would write and which it leaves out.
QString columnNames(const SqlColumnValues& columns) {
    QStringList names;
    for (const auto& [name, value] : columns) names.append(name);
    return names.join(QStringLiteral(", "));
}

// The local-time texts of the sample date-times, as their seconds since the epoch, so that the
// forms read the same in every time zone.
QString zoneFree(QString text) {
    // Index 0 is needed because default records hold the epoch itself, and 30 leaves room above
    // the 26 columns of nodes, the widest table here. A date-time field beyond position 30 would
    // keep its local text and make the expected form depend on the time zone. JSON is unaffected,
    // since it holds numbers instead of local texts.
    for (int index = 30; index >= 0; --index)
        text.replace(atSeconds(1000 * index).toIsoText(), QStringLiteral("@%1").arg(1000 * index));
    return text;
}

// Spells the column type for the pinned text, so that a change of type shows even when the SQL
// stays the same: dateTime and integer columns are both declared INTEGER.
QString typeText(ColumnType type) {
    // There is no default case, which lets a compiler that checks enum switches point out a newly
    // added type.
    switch (type) {
        case ColumnType::text:
            return QStringLiteral("text");
        case ColumnType::integer:
            return QStringLiteral("integer");
        case ColumnType::real:
            return QStringLiteral("real");
        case ColumnType::boolean:
            return QStringLiteral("boolean");
        case ColumnType::dateTime:
            return QStringLiteral("dateTime");
        case ColumnType::blob:
            return QStringLiteral("blob");
    }
    // Reached only for a value without a case above. No expected text contains this mark as a
    // type, so it would show up as a mismatch.
    return QStringLiteral("?");
}

// What a table stores and how its records read: the creation form of every column with its
// field, and the text, JSON and column forms of an empty and of a filled record.
template <typename Table>
QString storedForms() {
    using Row = typename Table::RowRecord;
    using Update = typename Table::UpdateRecord;
    // Built without an alias, so the definitions come from the table under its own name.
    const Table table;
    // The SQL table name is the first line of the result; the column lines and the nine record
    // lines follow it.
    QStringList lines{QString::fromLatin1(Row::tableName())};
    const std::span<const ColumnSpec> specs = Row::columnSpecs();
    // Joins two lists by position, the descriptor's columns and the record's specs, so both must
    // have the same length and order. A pair out of step would print one column's SQL beside
    // another column's field name.
    for (std::size_t i = 0; i < specs.size(); ++i)
        lines.append(table.columns()[i].definition() + QStringLiteral(" | ") +
                     QString::fromLatin1(specs[i].field) + u' ' + typeText(specs[i].type));
    // Both samples use the same numbering, so v3 in the row and Value(v3) in the update record
    // belong to the same column.
    const Row row = sampleRecord<Row>();
    const Update update = sampleRecord<Update>();
    // The order from here to the last append is the order of lines in the expected texts, so
    // moving one means editing all nine of them. An empty row shows the C++ defaults, which differ
    // from the SQL ones: positionSide prints as empty although its column defaults to
    // 'bottomOrRight'.
    lines.append(Row{}.toString());
    lines.append(row.toString());
    // Nulls stay in the JSON as explicit nulls, unlike in the column lists below, where a row
    // leaves them out.
    lines.append(QString::fromStdString(Row{}.toJson().dump()));
    lines.append(QString::fromStdString(row.toJson().dump()));
    // The empty row lists just its NOT NULL columns and the filled row lists all of them. For
    // ai_contributions the difference is content_preview, six names against seven.
    lines.append(columnNames(Row{}.toColumns()));
    lines.append(columnNames(row.toColumns()));
    // An empty update record prints each field as absent, which is distinct from a present null.
    // Its column list is not rendered; only that of the filled record is.
    lines.append(Update{}.toString());
    lines.append(update.toString());
    lines.append(columnNames(update.toColumns()));
    // Joins before replacing, so one pass covers all forms. No line break follows the last line,
    // which is why each expected literal closes directly after its last column name.
    return zoneFree(lines.join(u'\n'));
}

// One table's case: its name for test names and messages, the function that renders its forms, and
// the text they must equal. The function pointer delays rendering until the test runs, so
// registering the cases builds no records.
struct PinnedTable {
    const char* table;
    QString (*forms)();
    const char* expected;
};

// The stored schema and the record forms, column by column: a change here changes the files
// users already have.
void PrintTo(const PinnedTable& row, std::ostream* out) {
    *out << row.table;
}

// The PrintTo above is found by argument-dependent lookup, so a failing case is reported with its
// table name instead of a dump of the struct's bytes.
class TableStoredFormsTest : public ::testing::TestWithParam<PinnedTable> {};

// Both sides are compared as UTF-8 strings, which lets the framework show the differing lines of a
// long text.
TEST_P(TableStoredFormsTest, StayAsStored) {
    EXPECT_EQ(GetParam().forms().toStdString(), GetParam().expected);
}

// Each literal starts with the table name right after the opening delimiter, because a line break
// there would count as part of the text. Numbers can be checked from the column position: added_at
// is the sixth column of ai_contributions, so its sample is 6000 seconds, printed as @6000 in text
// and 6000000 milliseconds in JSON. The closing lambda names each test after its table; such names
// must be unique and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tables, TableStoredFormsTest,
    ::testing::Values(
        PinnedTable{"ai_contributions", storedForms<AiContributionsTable>, R"pin(ai_contributions
"id" TEXT NOT NULL | id text
"node_id" TEXT NOT NULL | nodeId text
"map_id" TEXT NOT NULL REFERENCES maps (id) ON DELETE CASCADE | mapId text
"contribution_type" TEXT NOT NULL | contributionType text
"model_name" TEXT NOT NULL | modelName text
"added_at" INTEGER NOT NULL | addedAt dateTime
"content_preview" TEXT NULL | contentPreview text
DbAiContribution(id: , nodeId: , mapId: , contributionType: , modelName: , addedAt: @0, contentPreview: null)
DbAiContribution(id: v1, nodeId: v2, mapId: v3, contributionType: v4, modelName: v5, addedAt: @6000, contentPreview: v7)
{"id":"","nodeId":"","mapId":"","contributionType":"","modelName":"","addedAt":0,"contentPreview":null}
{"id":"v1","nodeId":"v2","mapId":"v3","contributionType":"v4","modelName":"v5","addedAt":6000000,"contentPreview":"v7"}
id, node_id, map_id, contribution_type, model_name, added_at
id, node_id, map_id, contribution_type, model_name, added_at, content_preview
AiContributionsCompanion(id: Value.absent(), nodeId: Value.absent(), mapId: Value.absent(), contributionType: Value.absent(), modelName: Value.absent(), addedAt: Value.absent(), contentPreview: Value.absent())
AiContributionsCompanion(id: Value(v1), nodeId: Value(v2), mapId: Value(v3), contributionType: Value(v4), modelName: Value(v5), addedAt: Value(@6000), contentPreview: Value(v7))
id, node_id, map_id, contribution_type, model_name, added_at, content_preview)pin"},
        PinnedTable{"boundaries", storedForms<BoundariesTable>, R"pin(boundaries
"id" TEXT NOT NULL | id text
"map_id" TEXT NOT NULL REFERENCES maps (id) ON DELETE CASCADE | mapId text
"sheet_id" TEXT NOT NULL REFERENCES sheets (id) ON DELETE CASCADE | sheetId text
"node_ids_json" TEXT NOT NULL | nodeIdsJson text
"title" TEXT NULL | title text
"style_json" TEXT NULL | styleJson text
DbBoundary(id: , mapId: , sheetId: , nodeIdsJson: , title: null, styleJson: null)
DbBoundary(id: v1, mapId: v2, sheetId: v3, nodeIdsJson: v4, title: v5, styleJson: v6)
{"id":"","mapId":"","sheetId":"","nodeIdsJson":"","title":null,"styleJson":null}
{"id":"v1","mapId":"v2","sheetId":"v3","nodeIdsJson":"v4","title":"v5","styleJson":"v6"}
id, map_id, sheet_id, node_ids_json
id, map_id, sheet_id, node_ids_json, title, style_json
BoundariesCompanion(id: Value.absent(), mapId: Value.absent(), sheetId: Value.absent(), nodeIdsJson: Value.absent(), title: Value.absent(), styleJson: Value.absent())
BoundariesCompanion(id: Value(v1), mapId: Value(v2), sheetId: Value(v3), nodeIdsJson: Value(v4), title: Value(v5), styleJson: Value(v6))
id, map_id, sheet_id, node_ids_json, title, style_json)pin"},
        PinnedTable{"edges", storedForms<EdgesTable>, R"pin(edges
"id" TEXT NOT NULL | id text
"map_id" TEXT NOT NULL REFERENCES maps (id) ON DELETE CASCADE | mapId text
"sheet_id" TEXT NOT NULL REFERENCES sheets (id) ON DELETE CASCADE | sheetId text
"source_id" TEXT NOT NULL | sourceId text
"target_id" TEXT NOT NULL | targetId text
"label" TEXT NULL | label text
"style_json" TEXT NULL | styleJson text
DbEdge(id: , mapId: , sheetId: , sourceId: , targetId: , label: null, styleJson: null)
DbEdge(id: v1, mapId: v2, sheetId: v3, sourceId: v4, targetId: v5, label: v6, styleJson: v7)
{"id":"","mapId":"","sheetId":"","sourceId":"","targetId":"","label":null,"styleJson":null}
{"id":"v1","mapId":"v2","sheetId":"v3","sourceId":"v4","targetId":"v5","label":"v6","styleJson":"v7"}
id, map_id, sheet_id, source_id, target_id
id, map_id, sheet_id, source_id, target_id, label, style_json
EdgesCompanion(id: Value.absent(), mapId: Value.absent(), sheetId: Value.absent(), sourceId: Value.absent(), targetId: Value.absent(), label: Value.absent(), styleJson: Value.absent())
EdgesCompanion(id: Value(v1), mapId: Value(v2), sheetId: Value(v3), sourceId: Value(v4), targetId: Value(v5), label: Value(v6), styleJson: Value(v7))
id, map_id, sheet_id, source_id, target_id, label, style_json)pin"},
        PinnedTable{"map_chat_messages", storedForms<MapChatMessagesTable>, R"pin(map_chat_messages
"id" TEXT NOT NULL | id text
"map_id" TEXT NOT NULL REFERENCES maps (id) ON DELETE CASCADE | mapId text
"role" TEXT NOT NULL | role text
"content" TEXT NOT NULL | content text
"content_html" TEXT NULL | contentHtml text
"model_name" TEXT NULL | modelName text
"raw_prompt" TEXT NULL | rawPrompt text
"raw_response" TEXT NULL | rawResponse text
"created_at" INTEGER NOT NULL | createdAt dateTime
DbMapChatMessage(id: , mapId: , role: , content: , contentHtml: null, modelName: null, rawPrompt: null, rawResponse: null, createdAt: @0)
DbMapChatMessage(id: v1, mapId: v2, role: v3, content: v4, contentHtml: v5, modelName: v6, rawPrompt: v7, rawResponse: v8, createdAt: @9000)
{"id":"","mapId":"","role":"","content":"","contentHtml":null,"modelName":null,"rawPrompt":null,"rawResponse":null,"createdAt":0}
{"id":"v1","mapId":"v2","role":"v3","content":"v4","contentHtml":"v5","modelName":"v6","rawPrompt":"v7","rawResponse":"v8","createdAt":9000000}
id, map_id, role, content, created_at
id, map_id, role, content, content_html, model_name, raw_prompt, raw_response, created_at
MapChatMessagesCompanion(id: Value.absent(), mapId: Value.absent(), role: Value.absent(), content: Value.absent(), contentHtml: Value.absent(), modelName: Value.absent(), rawPrompt: Value.absent(), rawResponse: Value.absent(), createdAt: Value.absent())
MapChatMessagesCompanion(id: Value(v1), mapId: Value(v2), role: Value(v3), content: Value(v4), contentHtml: Value(v5), modelName: Value(v6), rawPrompt: Value(v7), rawResponse: Value(v8), createdAt: Value(@9000))
id, map_id, role, content, content_html, model_name, raw_prompt, raw_response, created_at)pin"},
        PinnedTable{"maps", storedForms<MapsTable>, R"pin(maps
"id" TEXT NOT NULL | id text
"title" TEXT NOT NULL | title text
"source_format" TEXT NOT NULL | sourceFormat text
"created_at" INTEGER NOT NULL | createdAt dateTime
"modified_at" INTEGER NOT NULL | modifiedAt dateTime
"last_opened" INTEGER NULL | lastOpened dateTime
"properties_json" TEXT NULL | propertiesJson text
DbMap(id: , title: , sourceFormat: , createdAt: @0, modifiedAt: @0, lastOpened: null, propertiesJson: null)
DbMap(id: v1, title: v2, sourceFormat: v3, createdAt: @4000, modifiedAt: @5000, lastOpened: @6000, propertiesJson: v7)
{"id":"","title":"","sourceFormat":"","createdAt":0,"modifiedAt":0,"lastOpened":null,"propertiesJson":null}
{"id":"v1","title":"v2","sourceFormat":"v3","createdAt":4000000,"modifiedAt":5000000,"lastOpened":6000000,"propertiesJson":"v7"}
id, title, source_format, created_at, modified_at
id, title, source_format, created_at, modified_at, last_opened, properties_json
MapsCompanion(id: Value.absent(), title: Value.absent(), sourceFormat: Value.absent(), createdAt: Value.absent(), modifiedAt: Value.absent(), lastOpened: Value.absent(), propertiesJson: Value.absent())
MapsCompanion(id: Value(v1), title: Value(v2), sourceFormat: Value(v3), createdAt: Value(@4000), modifiedAt: Value(@5000), lastOpened: Value(@6000), propertiesJson: Value(v7))
id, title, source_format, created_at, modified_at, last_opened, properties_json)pin"},
        PinnedTable{"named_styles", storedForms<NamedStylesTable>, R"pin(named_styles
"id" TEXT NOT NULL | id text
"map_id" TEXT NOT NULL REFERENCES maps (id) ON DELETE CASCADE | mapId text
"name" TEXT NOT NULL | name text
"style_json" TEXT NOT NULL | styleJson text
DbNamedStyle(id: , mapId: , name: , styleJson: )
DbNamedStyle(id: v1, mapId: v2, name: v3, styleJson: v4)
{"id":"","mapId":"","name":"","styleJson":""}
{"id":"v1","mapId":"v2","name":"v3","styleJson":"v4"}
id, map_id, name, style_json
id, map_id, name, style_json
NamedStylesCompanion(id: Value.absent(), mapId: Value.absent(), name: Value.absent(), styleJson: Value.absent())
NamedStylesCompanion(id: Value(v1), mapId: Value(v2), name: Value(v3), styleJson: Value(v4))
id, map_id, name, style_json)pin"},
        PinnedTable{"node_chat_messages", storedForms<NodeChatMessagesTable>, R"pin(node_chat_messages
"id" TEXT NOT NULL | id text
"map_id" TEXT NOT NULL REFERENCES maps (id) ON DELETE CASCADE | mapId text
"node_id" TEXT NOT NULL REFERENCES nodes (id) ON DELETE CASCADE | nodeId text
"role" TEXT NOT NULL | role text
"content" TEXT NOT NULL | content text
"content_html" TEXT NULL | contentHtml text
"model_name" TEXT NULL | modelName text
"raw_prompt" TEXT NULL | rawPrompt text
"raw_response" TEXT NULL | rawResponse text
"created_at" INTEGER NOT NULL | createdAt dateTime
DbNodeChatMessage(id: , mapId: , nodeId: , role: , content: , contentHtml: null, modelName: null, rawPrompt: null, rawResponse: null, createdAt: @0)
DbNodeChatMessage(id: v1, mapId: v2, nodeId: v3, role: v4, content: v5, contentHtml: v6, modelName: v7, rawPrompt: v8, rawResponse: v9, createdAt: @10000)
{"id":"","mapId":"","nodeId":"","role":"","content":"","contentHtml":null,"modelName":null,"rawPrompt":null,"rawResponse":null,"createdAt":0}
{"id":"v1","mapId":"v2","nodeId":"v3","role":"v4","content":"v5","contentHtml":"v6","modelName":"v7","rawPrompt":"v8","rawResponse":"v9","createdAt":10000000}
id, map_id, node_id, role, content, created_at
id, map_id, node_id, role, content, content_html, model_name, raw_prompt, raw_response, created_at
NodeChatMessagesCompanion(id: Value.absent(), mapId: Value.absent(), nodeId: Value.absent(), role: Value.absent(), content: Value.absent(), contentHtml: Value.absent(), modelName: Value.absent(), rawPrompt: Value.absent(), rawResponse: Value.absent(), createdAt: Value.absent())
NodeChatMessagesCompanion(id: Value(v1), mapId: Value(v2), nodeId: Value(v3), role: Value(v4), content: Value(v5), contentHtml: Value(v6), modelName: Value(v7), rawPrompt: Value(v8), rawResponse: Value(v9), createdAt: Value(@10000))
id, map_id, node_id, role, content, content_html, model_name, raw_prompt, raw_response, created_at)pin"},
        PinnedTable{"nodes", storedForms<NodesTable>, R"pin(nodes
"id" TEXT NOT NULL | id text
"map_id" TEXT NOT NULL REFERENCES maps (id) ON DELETE CASCADE | mapId text
"sheet_id" TEXT NOT NULL REFERENCES sheets (id) ON DELETE CASCADE | sheetId text
"parent_id" TEXT NULL | parentId text
"node_text" TEXT NOT NULL DEFAULT '' | nodeText text
"note_html" TEXT NULL | noteHtml text
"detail_html" TEXT NULL | detailHtml text
"image_ref" TEXT NULL | imageRef text
"link" TEXT NULL | link text
"position_x" REAL NULL | positionX real
"position_y" REAL NULL | positionY real
"collapsed" INTEGER NOT NULL DEFAULT 0 CHECK ("collapsed" IN (0, 1)) | collapsed boolean
"position_side" TEXT NOT NULL DEFAULT 'bottomOrRight' | positionSide text
"node_type" TEXT NOT NULL DEFAULT 'normal' | nodeType text
"created_at" INTEGER NOT NULL | createdAt dateTime
"modified_at" INTEGER NOT NULL | modifiedAt dateTime
"style_json" TEXT NULL | styleJson text
"edge_style_json" TEXT NULL | edgeStyleJson text
"icons_json" TEXT NULL | iconsJson text
"tags_json" TEXT NULL | tagsJson text
"attributes_json" TEXT NULL | attributesJson text
"cloud_json" TEXT NULL | cloudJson text
"task_json" TEXT NULL | taskJson text
"summary_of_json" TEXT NULL | summaryOfJson text
"localised_style_ref" TEXT NULL | localisedStyleRef text
"embedding" BLOB NULL | embedding blob
DbNode(id: , mapId: , sheetId: , parentId: null, nodeText: , noteHtml: null, detailHtml: null, imageRef: null, link: null, positionX: null, positionY: null, collapsed: false, positionSide: , nodeType: , createdAt: @0, modifiedAt: @0, styleJson: null, edgeStyleJson: null, iconsJson: null, tagsJson: null, attributesJson: null, cloudJson: null, taskJson: null, summaryOfJson: null, localisedStyleRef: null, embedding: null)
DbNode(id: v1, mapId: v2, sheetId: v3, parentId: v4, nodeText: v5, noteHtml: v6, detailHtml: v7, imageRef: v8, link: v9, positionX: 10.25, positionY: 11.25, collapsed: true, positionSide: v13, nodeType: v14, createdAt: @15000, modifiedAt: @16000, styleJson: v17, edgeStyleJson: v18, iconsJson: v19, tagsJson: v20, attributesJson: v21, cloudJson: v22, taskJson: v23, summaryOfJson: v24, localisedStyleRef: v25, embedding: [26, 255])
{"id":"","mapId":"","sheetId":"","parentId":null,"nodeText":"","noteHtml":null,"detailHtml":null,"imageRef":null,"link":null,"positionX":null,"positionY":null,"collapsed":false,"positionSide":"","nodeType":"","createdAt":0,"modifiedAt":0,"styleJson":null,"edgeStyleJson":null,"iconsJson":null,"tagsJson":null,"attributesJson":null,"cloudJson":null,"taskJson":null,"summaryOfJson":null,"localisedStyleRef":null,"embedding":null}
{"id":"v1","mapId":"v2","sheetId":"v3","parentId":"v4","nodeText":"v5","noteHtml":"v6","detailHtml":"v7","imageRef":"v8","link":"v9","positionX":10.25,"positionY":11.25,"collapsed":true,"positionSide":"v13","nodeType":"v14","createdAt":15000000,"modifiedAt":16000000,"styleJson":"v17","edgeStyleJson":"v18","iconsJson":"v19","tagsJson":"v20","attributesJson":"v21","cloudJson":"v22","taskJson":"v23","summaryOfJson":"v24","localisedStyleRef":"v25","embedding":[26,255]}
id, map_id, sheet_id, node_text, collapsed, position_side, node_type, created_at, modified_at
id, map_id, sheet_id, parent_id, node_text, note_html, detail_html, image_ref, link, position_x, position_y, collapsed, position_side, node_type, created_at, modified_at, style_json, edge_style_json, icons_json, tags_json, attributes_json, cloud_json, task_json, summary_of_json, localised_style_ref, embedding
NodesCompanion(id: Value.absent(), mapId: Value.absent(), sheetId: Value.absent(), parentId: Value.absent(), nodeText: Value.absent(), noteHtml: Value.absent(), detailHtml: Value.absent(), imageRef: Value.absent(), link: Value.absent(), positionX: Value.absent(), positionY: Value.absent(), collapsed: Value.absent(), positionSide: Value.absent(), nodeType: Value.absent(), createdAt: Value.absent(), modifiedAt: Value.absent(), styleJson: Value.absent(), edgeStyleJson: Value.absent(), iconsJson: Value.absent(), tagsJson: Value.absent(), attributesJson: Value.absent(), cloudJson: Value.absent(), taskJson: Value.absent(), summaryOfJson: Value.absent(), localisedStyleRef: Value.absent(), embedding: Value.absent())
NodesCompanion(id: Value(v1), mapId: Value(v2), sheetId: Value(v3), parentId: Value(v4), nodeText: Value(v5), noteHtml: Value(v6), detailHtml: Value(v7), imageRef: Value(v8), link: Value(v9), positionX: Value(10.25), positionY: Value(11.25), collapsed: Value(true), positionSide: Value(v13), nodeType: Value(v14), createdAt: Value(@15000), modifiedAt: Value(@16000), styleJson: Value(v17), edgeStyleJson: Value(v18), iconsJson: Value(v19), tagsJson: Value(v20), attributesJson: Value(v21), cloudJson: Value(v22), taskJson: Value(v23), summaryOfJson: Value(v24), localisedStyleRef: Value(v25), embedding: Value([26, 255]))
id, map_id, sheet_id, parent_id, node_text, note_html, detail_html, image_ref, link, position_x, position_y, collapsed, position_side, node_type, created_at, modified_at, style_json, edge_style_json, icons_json, tags_json, attributes_json, cloud_json, task_json, summary_of_json, localised_style_ref, embedding)pin"},
        PinnedTable{"sheets", storedForms<SheetsTable>, R"pin(sheets
"id" TEXT NOT NULL | id text
"map_id" TEXT NOT NULL REFERENCES maps (id) ON DELETE CASCADE | mapId text
"title" TEXT NOT NULL | title text
"root_node_id" TEXT NOT NULL | rootNodeId text
"display_order" INTEGER NOT NULL DEFAULT 0 | displayOrder integer
DbSheet(id: , mapId: , title: , rootNodeId: , displayOrder: 0)
DbSheet(id: v1, mapId: v2, title: v3, rootNodeId: v4, displayOrder: 50)
{"id":"","mapId":"","title":"","rootNodeId":"","displayOrder":0}
{"id":"v1","mapId":"v2","title":"v3","rootNodeId":"v4","displayOrder":50}
id, map_id, title, root_node_id, display_order
id, map_id, title, root_node_id, display_order
SheetsCompanion(id: Value.absent(), mapId: Value.absent(), title: Value.absent(), rootNodeId: Value.absent(), displayOrder: Value.absent())
SheetsCompanion(id: Value(v1), mapId: Value(v2), title: Value(v3), rootNodeId: Value(v4), displayOrder: Value(50))
id, map_id, title, root_node_id, display_order)pin"}),
    [](const ::testing::TestParamInfo<PinnedTable>& row) { return std::string(row.param.table); });

// The check collects failures instead of stopping at the first, and reports them in column order.
// mapId therefore comes before createdAt, although createdAt was spoiled first. The second
// argument is true for an insert and false for an update.
TEST(TableRecordCheckTest, MissingAndNullValuesAreReportedTogether) {
    NodesCompanion record = minimalNodeRecord();
    record.createdAt = ColumnValue<LocalDateTime>::absent();
    record.mapId = ColumnValue<QString>::sqlNull();
    const NodesTable table;
    const QList<IntegrityFailure> failures = table.validateIntegrity(record, true);
    // Stops the test on a wrong count, since the lines below index into the list.
    ASSERT_EQ(failures.size(), 2);
    EXPECT_EQ(failures[0].field, QStringLiteral("mapId"));
    EXPECT_EQ(failures[0].reason, QStringLiteral("This column is not nullable, so NULL cannot be written"));
    EXPECT_EQ(failures[1].field, QStringLiteral("createdAt"));
    EXPECT_EQ(failures[1].reason, QStringLiteral("This value was required, but isn't present"));
    // An absent value is acceptable in an update, so createdAt no longer counts, while a present
    // NULL in mapId is rejected in both modes.
    EXPECT_EQ(table.validateIntegrity(record, false).size(), 1) << "on update only the NULL fails";

    // The default of node_text applies only when the value is absent. An explicit NULL is a value
    // of its own and breaks the NOT NULL rule.
    NodesCompanion defaulted = minimalNodeRecord();
    defaulted.nodeText = ColumnValue<QString>::sqlNull();
    EXPECT_EQ(table.validateIntegrity(defaulted, true).size(), 1) << "a default does not make NULL writable";
    // The control case: without the spoiled fields the same record passes, so the failures above
    // come from those fields alone.
    EXPECT_TRUE(table.validateIntegrity(minimalNodeRecord(), true).isEmpty());
}

// Only id and content are given, which leaves four of the six NOT NULL columns missing.
// requireIntegrity throws one error that carries the list of failures and a readable message built
// from the record and that list.
TEST(TableRecordCheckTest, ErrorMessageStartsWithTheRecordAndListsOneFailurePerLine) {
    NodeChatMessagesCompanion record;
    record.id = QStringLiteral("q1");
    record.content = QStringLiteral("Why?");
    // Assigning nullopt makes the field present with NULL, which this nullable column allows. It
    // thus adds no failure but prints as Value(null), while untouched fields print as
    // Value.absent().
    record.rawPrompt = std::nullopt;
    try {
        NodeChatMessagesTable().requireIntegrity(record, true);
        // Reached only if nothing was thrown; without it the test would pass when the check
        // accepts the record.
        FAIL() << "the record lacks required values";
    } catch (const InvalidDataError& error) {
        // The names come in column order, and the nullable columns left absent, such as
        // contentHtml, are not among them.
        QStringList fields;
        for (const IntegrityFailure& failure : error.failures()) fields.append(failure.field);
        EXPECT_EQ(fields, (QStringList{"mapId", "nodeId", "role", "createdAt"}));
        const QString message = QString::fromUtf8(error.what());
        EXPECT_TRUE(message.startsWith(
            QStringLiteral("NodeChatMessagesCompanion(id: Value(q1), mapId: Value.absent()")))
            << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("rawPrompt: Value(null)")));
        // The first failure begins on the line after this phrase, and the next check shows the
        // second one starting on its own line as field name, colon and reason.
        EXPECT_TRUE(message.contains(QStringLiteral(" cannot be used for that because:\nmapId: ")));
        EXPECT_TRUE(message.contains(QStringLiteral("\nnodeId: This value was required, but isn't present")));
    }
}

// One record is tried in both modes. With only a title it is a complete update, but an insert
// would also need id, sourceFormat, createdAt and modifiedAt.
TEST(TableRecordCheckTest, UpdateRequiresNothing) {
    MapsCompanion record;
    record.title = QStringLiteral("Renamed");
    EXPECT_TRUE(MapsTable().validateIntegrity(record, false).isEmpty());
    EXPECT_FALSE(MapsTable().validateIntegrity(record, true).isEmpty());
}

// The two record kinds treat NULL differently. An update must be able to set a column to NULL, so
// a present null is kept in its map; a row leaves out the columns that hold no value.
TEST(TableRecordCheckTest, ColumnMapsHoldPresentValuesAndRowsLeaveNullsOut) {
    MapsCompanion record;
    record.title = QStringLiteral("T");
    record.lastOpened = std::nullopt;
    const SqlColumnValues columns = record.toColumns();
    // Only the two assigned fields appear, in column order, out of seven. The assertion also
    // guards the indexed reads below.
    ASSERT_EQ(columns.size(), 2);
    EXPECT_EQ(columns[0].first, QStringLiteral("title"));
    EXPECT_EQ(columns[1].first, QStringLiteral("last_opened"));
    EXPECT_TRUE(columns[1].second.isNull());

    // lastOpened and propertiesJson are not initialised, so they hold no value, and the expected
    // names end at modified_at.
    const DbMap row{.id = "m1",
                    .title = "T",
                    .sourceFormat = "native",
                    .createdAt = atSeconds(1),
                    .modifiedAt = atSeconds(2)};
    QStringList written;
    for (const auto& [name, value] : row.toColumns()) written.append(name);
    EXPECT_EQ(written, (QStringList{"id", "title", "source_format", "created_at", "modified_at"}));
}

// The forms are written out by hand here, independent of the generated samples, with values a
// reader can check directly.
TEST(TableRecordFormTest, JsonTextAndEqualityFollowTheFields) {
    const DbMap map{.id = "m1",
                    .title = "T",
                    .sourceFormat = "xmind",
                    .createdAt = atSeconds(1),
                    .modifiedAt = atSeconds(2)};
    const auto json = map.toJson();
    // Keys keep the order of the fields, so the dump can be compared as text. Dates of 1 and 2
    // seconds become 1000 and 2000.
    EXPECT_EQ(json.dump(),
              R"({"id":"m1","title":"T","sourceFormat":"xmind","createdAt":1000,"modifiedAt":2000,)"
              R"("lastOpened":null,"propertiesJson":null})");

    const DbSheet sheet{.id = "s1", .mapId = "m1", .title = "Main", .rootNodeId = "n1", .displayOrder = 2};
    EXPECT_EQ(sheet.toString(),
              QStringLiteral("DbSheet(id: s1, mapId: m1, title: Main, rootNodeId: n1, displayOrder: 2)"));

    // Two arrays are built separately with equal bytes, so equality and hash must follow the
    // content. Changing the last byte of one from 2 to 3 is then the only difference between the
    // records and must make them unequal.
    DbNode a{.id = "n1", .embedding = QByteArray("\x01\x02", 2)};
    DbNode b{.id = "n1", .embedding = QByteArray("\x01\x02", 2)};
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.embedding = QByteArray("\x01\x03", 2);
    EXPECT_NE(a, b);
    // The byte 0xff must come out as 255; read as a signed char it would be -1.
    EXPECT_EQ(DbNode{.embedding = QByteArray("\xff", 1)}.toJson()["embedding"].dump(), "[255]");
}

// An alias changes the name used to qualify columns but not the table behind it. Without one, the
// table's own name serves as the qualifier.
TEST(TableDescriptorTest, AliasQualifiesColumnsAndTakesPartInEquality) {
    const NodesTable nodes;
    const NodesTable excluded = nodes.createAlias(QStringLiteral("excluded"));
    EXPECT_EQ(excluded.actualTableName(), QStringLiteral("nodes"));
    EXPECT_EQ(excluded.aliasedName(), QStringLiteral("excluded"));
    EXPECT_EQ(excluded.columns().front().qualifiedName(), QStringLiteral("\"excluded\".\"id\""));
    EXPECT_EQ(nodes.columns().front().qualifiedName(), QStringLiteral("\"nodes\".\"id\""));
    // Same table, different alias: the two must not be equal, since their columns are written
    // differently in SQL.
    EXPECT_FALSE(nodes == excluded);
    // Separately built descriptors without an alias are equal, so their hashes have to agree as
    // well for use as keys in hashed containers.
    EXPECT_TRUE(nodes == NodesTable());
    EXPECT_EQ(qHash(nodes), qHash(NodesTable()));
    EXPECT_EQ(nodes.primaryKey(), QSet<QString>{QStringLiteral("id")});
}

using TableRecordReadTest = DatabaseTest;

// The query lists position_x first, ahead of id, so a reader that went by position would mix up
// the fields. It also leaves out nullable columns such as parent_id, which must not stop the row
// from being read.
TEST_F(TableRecordReadTest, RowsAreReadByNameWithAnOptionalPrefix) {
    complete(db->nodes().upsert(minimalNodeRecord()));
    const auto rows = valueOf(db->customSelect(QStringLiteral(
        "SELECT position_x AS \"nodes.position_x\", id AS \"nodes.id\", map_id AS \"nodes.map_id\", "
        "sheet_id AS \"nodes.sheet_id\", node_text AS \"nodes.node_text\", collapsed AS \"nodes.collapsed\", "
        "position_side AS \"nodes.position_side\", node_type AS \"nodes.node_type\", "
        "created_at AS \"nodes.created_at\", modified_at AS \"nodes.modified_at\" FROM nodes")));
    const NodesTable nodes;
    // The prefix is joined to the column name with a dot, giving nodes.id and so on, which are
    // exactly the labels the query sets up.
    const DbNode node = nodes.map(rows.front(), QStringLiteral("nodes"));
    EXPECT_EQ(node.id, QStringLiteral("n1"));
    EXPECT_EQ(node.createdAt, atSeconds(100));
    // This column is in the result but was never written, so its NULL becomes an empty optional.
    EXPECT_FALSE(node.positionX.has_value());

    // Unprefixed lookup searches for id, which this result does not contain. For a NOT NULL column
    // that is an error, not an empty text.
    EXPECT_THROW(nodes.map(rows.front()), DatabaseError) << "without the prefix the NOT NULL id is missing";
}

// The update writes values whose kind does not match the column: a number as text, a fraction and
// a quoted number as dates, a text as a blob. Reading must still yield the field's type.
TEST_F(TableRecordReadTest, StoredValuesOfAnotherKindAreConvertedByTheColumnsStorage) {
    complete(db->nodes().upsert(minimalNodeRecord()));
    valueOf(
        db->customStatement(QStringLiteral("UPDATE nodes SET node_text = 42, created_at = 150.9, modified_at "
                                           "= '160', embedding = 'AB', collapsed = 1")));
    const DbNode node = valueOf(db->nodes().ofMap(QStringLiteral("m1"))).front();
    EXPECT_EQ(node.nodeText, QStringLiteral("42"));
    // 150.9 loses its fraction instead of being rounded to 151.
    EXPECT_EQ(node.createdAt, atSeconds(150));
    EXPECT_EQ(node.modifiedAt, atSeconds(160));
    // The text stored in the blob column comes back as its two bytes.
    EXPECT_EQ(node.embedding, QByteArray("AB"));
    EXPECT_TRUE(node.collapsed);
}

// Reading straight from the statement shares a text equal to the row before; the records must
// still equal those read value by value, whatever the texts, NULLs and stored kinds in between.
TEST_F(TableRecordReadTest, RepeatedTextsReadAsTheValuesRead) {
    // Each of these 300 characters takes two bytes in UTF-8, so the text is 600 bytes long and a
    // mix-up of character and byte counts would show.
    const QString longText = QString(300, QChar(0x00e9));
    // One row to store: note goes into two nullable columns and text into node_text. An optional
    // note separates NULL from an empty string.
    struct Row {
        const char* id;
        std::optional<QString> note;
        QString text;
    };
    // The order is the point of this table, because a text may be shared with the row before. Rows
    // a and b repeat both texts; c puts a NULL between equal notes, so d must not pick up the
    // wrong value; e and f repeat an empty note and the long text; g has a note that is only the
    // beginning of the earlier one. Moving or removing a row can drop one of these transitions.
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
        // The same note fills a second column, so equal texts also occur side by side within one
        // row and each column has to keep track of its own previous value.
        record.iconsJson = row.note;
        complete(db->nodes().upsert(record));
    }
    // Replaces the text of the last two rows with a number after they were stored, so the run of
    // texts ends in values written as another kind.
    valueOf(db->customStatement(QStringLiteral("UPDATE nodes SET node_text = 42 WHERE id IN ('g', 'h')")));
    // The two ways of reading: ofMap for the map's nodes, and below it a general query whose rows
    // are turned into records by mapAll. The comparison includes order, so ofMap has to return the
    // nodes as they lie by rowid.
    const std::vector<DbNode> read = valueOf(db->nodes().ofMap(QStringLiteral("m1")));
    const std::vector<DbNode> byValue =
        NodesTable().mapAll(valueOf(db->customSelect(QStringLiteral("SELECT * FROM nodes ORDER BY rowid"))));
    // Guards the fixed indexes below; they count from zero, so 2 is row c, 3 is d, 5 is f and 7 is
    // h.
    ASSERT_EQ(read.size(), table.size());
    EXPECT_EQ(read, byValue);
    // These checks name expected values outright, because two readers making the same mistake
    // would still agree with each other. Row f is the repeated long text, and d has the note of a
    // after the NULL in c.
    EXPECT_EQ(read[5].nodeText, longText);
    EXPECT_EQ(read[3].noteHtml, read[0].noteHtml);
    EXPECT_FALSE(read[2].noteHtml.has_value());
    EXPECT_EQ(read[7].nodeText, QStringLiteral("42"));
}

}  // namespace
}  // namespace idealoom::testing
