/*
 * Checks the helpers that bring an import's nodes into the database. ImportedNodeRows must give
 * the same rows as nodeToCompanion, tried on a built-in map, on shared files and on styles made by
 * hand. RowBatchPipe lets a builder fill batches that writeBuiltRows writes; one test runs it to
 * each ending in PipeEnd and checks what was stored, how far the builder got and which error came
 * out. That test itself begins the transaction, then commits it or rolls it back.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <atomic>
#include <optional>
#include <stdexcept>

#include "core/models/mind_map.h"
#include "core/models/node_style.h"
#include "core/storage/database_fixture.h"
#include "core/storage/invalid_data_error.h"
#include "core/storage/map_rows_writer.h"
#include "core/storage/map_store.h"
#include "core/storage/model_companions.h"
#include "features/library/import_rows.h"
#include "parsers/freeplane_parser.h"
#include "platform/async/cancel_token.h"
#include "support/shared_test_data.h"
#include "support/text_literals.h"

namespace idealoom {
namespace {

using testing::q;

// Nodes that share looks and icon sets with others, and nodes with values of their own.
const char* const richMm = R"(<map version="freeplane 1.9.13">
<node TEXT="root" ID="R" COLOR="#112233" FOLDED="true"><font NAME="Serif" SIZE="14" BOLD="true"/>
<node TEXT="a" ID="A" STYLE="bubble"><font NAME="Serif" SIZE="14" BOLD="true"/><icon BUILTIN="yes"/><icon BUILTIN="idea"/>
<attribute NAME="k" VALUE="v"/><tags><tag>one</tag><tag>two</tag></tags><edge STYLE="bezier" COLOR="#ff0000" WIDTH="2"/>
<cloud COLOR="#eeeeee" SHAPE="STAR"/><arrowlink DESTINATION="B"/></node>
<node TEXT="b" ID="B" STYLE="fork" POSITION="top_or_left" LINK="https://example.org"><cloud/><icon BUILTIN="yes"/><icon BUILTIN="idea"/>
<richcontent TYPE="NOTE"><html><body><p>note</p></body></html></richcontent>
<richcontent TYPE="DETAILS"><text>detail</text></richcontent><hook NAME="ExternalObject" URI="pic.png"/></node>
<node TEXT="c" LOCALIZED_STYLE_REF="styles.topic"><font NAME="Serif" SIZE="14" BOLD="true"/><attribute NAME="k" VALUE="w"/></node>
</node></map>)";

// The built-in map always comes first, so the comparison has something to work on even without the
// shared folder. A file that cannot be opened is left out.
std::vector<std::pair<std::string, QByteArray>> filesToCompare() {
    std::vector<std::pair<std::string, QByteArray>> files{{"rich", QByteArray(richMm)}};
    if (testing::missingSharedTestData())
        return files;
    const QDir folder(testing::sharedTestFile(q("imports/mm")));
    for (const QString& name : folder.entryList({q("*.mm")}, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            files.emplace_back(name.toStdString(), file.readAll());
    }
    return files;
}

// A style text of an imported row reads back as the node's style.
void expectReadsBackAs(const NodesCompanion& row, const NodeStyle& style, const std::string& name) {
    // Both sides are compared as toJsonText writes them, so the stored text may be worded
    // differently as long as it reads back the same. It may be shorter than the usual text, but
    // not longer.
    const std::optional<QString> stored = row.styleJson.value();
    ASSERT_TRUE(stored.has_value()) << name;
    EXPECT_EQ(NodeStyle::fromJsonText(*stored).toJsonText(), style.toJsonText()) << name;
    EXPECT_LE(stored->size(), style.toJsonText().size()) << name;
}

// The import writes its rows through ImportedNodeRows: they must be the rows the program has
// always stored for these nodes, but for a style text that reads back the same, and a placed
// position changes only the two position columns.
TEST(ImportedNodeRowsTest, GivesTheRowsOfNodeToCompanion) {
    for (const auto& [name, bytes] : filesToCompare()) {
        std::optional<MindMap> map;
        try {
            map = FreeplaneParser::parseNow(bytes, q("map.mm"));
        } catch (const std::exception&) {
            continue;  // a file the reader refuses has no rows
        }
        // One object serves all nodes of a map, so a value wrongly carried from one node to the
        // next would show as a difference.
        ImportedNodeRows rows;
        for (const MindMapNode& node : map->nodes()) {
            NodesCompanion row = rows.row(node);
            expectReadsBackAs(row, node.style(), name + ": " + node.text().toStdString());
            // The style text was checked just above and may differ in wording, so the expected one
            // replaces it before the rows are compared whole.
            row.styleJson = nodeToCompanion(node).styleJson;
            ASSERT_EQ(row, nodeToCompanion(node)) << name << ": " << node.text().toStdString();
            NodesCompanion placed = rows.row(node, QPointF(12.5, -3));
            EXPECT_EQ(placed.positionX, ColumnValue<std::optional<double>>(std::optional<double>(12.5)))
                << name;
            EXPECT_EQ(placed.positionY, ColumnValue<std::optional<double>>(std::optional<double>(-3.0)))
                << name;
            // With the placed position checked, the position and style columns take the expected
            // values; any other column that changed with the position then breaks the comparison.
            NodesCompanion expected = nodeToCompanion(node);
            placed.positionX = expected.positionX;
            placed.positionY = expected.positionY;
            placed.styleJson = expected.styleJson;
            EXPECT_EQ(placed, expected) << name;
        }
    }
}

// Styles whose fields hold, one kind at a time, the values a reader falls back to and others.
TEST(ImportedNodeRowsTest, StyleTextsReadBackAsTheNodesStyles) {
    const NodeStyleFields plain;
    // Widths and margins of 0.0 stand among the given values: if a style text leaves one out, it
    // must still read back as the same style.
    NodeStyleFields allSet;
    allSet.shape = NodeShape::bubble;
    allSet.color = QStringLiteral("#112233");
    allSet.backgroundColor = QStringLiteral("#ffffff");
    allSet.borderColor = QStringLiteral("#000000");
    allSet.borderDash = DashPattern::dotted;
    allSet.borderWidth = 0.0;
    allSet.borderWidthLikeEdge = true;
    allSet.borderColorLikeEdge = true;
    allSet.borderDashLikeEdge = true;
    allSet.fontFamily = QString();
    allSet.fontSize = 12.0;
    allSet.bold = true;
    allSet.italic = true;
    allSet.strikethrough = true;
    allSet.underline = true;
    allSet.textAlign = TextAlign::right;
    allSet.maxWidth = 300.0;
    allSet.minWidth = 0.0;
    allSet.uniformShape = true;
    allSet.vgapQuantity = 2.0;
    allSet.horizontalMargin = 0.0;
    allSet.verticalMargin = 1.5;
    allSet.iconSize = 16.0;
    NodeStyleFields someSet = plain;
    someSet.shape = NodeShape::fork;
    someSet.textAlign = TextAlign::center;
    someSet.italic = true;
    someSet.fontFamily = QStringLiteral("Serif");
    const std::vector<std::pair<std::string, NodeStyle>> styles{
        {"defaultBuilt", NodeStyle()},
        {"plainFields", NodeStyle(plain)},
        {"everyFieldGiven", NodeStyle(allSet)},
        {"someFieldsGiven", NodeStyle(someSet)},
    };
    for (const auto& [name, style] : styles) {
        // A new object for each style keeps one case from leaning on what another left behind.
        ImportedNodeRows rows;
        const MindMapNode node({.id = q("n1"),
                                .mapId = q("m1"),
                                .sheetId = q("s1"),
                                .createdAt = LocalDateTime::fromSecsSinceEpoch(1000),
                                .modifiedAt = LocalDateTime::fromSecsSinceEpoch(1000),
                                .style = style});
        expectReadsBackAs(rows.row(node), style, name);
    }
}

// How a run of built batches ends: written whole, or stopped by the builder, the writer or a Cancel
// while the builder still has batches to make.
enum class PipeEnd { written, builderFails, recordRefused, writerFails, stopped };

struct PipeCase {
    const char* name;
    PipeEnd end;
};

// DatabaseTest is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second ::testing::Test base.
class RowBatchPipeTest : public testing::DatabaseTest, public ::testing::WithParamInterface<PipeCase> {};

// Twelve batches are well above the lead of four that the callback allows, so the builder cannot
// make them all before the first ones are written. With 50 rows each, a whole run stores 600.
constexpr int pipeBatches = 12;
constexpr int pipeBatchRows = 50;

// The id depends on i alone, so giving the same i twice makes two rows with the same id.
NodesCompanion pipeRow(int i) {
    const LocalDateTime when = LocalDateTime::fromSecsSinceEpoch(1'700'000'000);
    return nodeToCompanion(MindMapNode({.id = q("n%1").arg(i),
                                        .mapId = q("m1"),
                                        .sheetId = q("s1"),
                                        .text = q("Idea %1").arg(i),
                                        .createdAt = when,
                                        .modifiedAt = when}));
}

TEST_P(RowBatchPipeTest, WritesEveryBatchInOrderOrEndsWithTheFirstFailure) {
    const PipeEnd end = GetParam().end;
    EXPECT_TRUE(testing::valueOf(db->maps().all()).empty());
    // These are atomic because the builder may run on another thread than the callback that reads
    // and sets them.
    std::atomic<bool> stop = false;
    std::atomic<int> taken = 0;
    std::atomic<bool> builderEnded = false;
    const RowBatchPipe::Build build = [&](RowBatchPipe& pipe) {
        // The destructor raises the flag however the builder leaves, also by an exception, so the
        // check after the writing holds for every ending.
        struct Ended {
            std::atomic<bool>& flag;
            ~Ended() { flag = true; }
        } ended{builderEnded};
        std::vector<NodesCompanion> records;
        for (int b = 0; b < pipeBatches; ++b) {
            // Batches 0 to 2 have been handed over by now, so the failure comes in the middle of
            // the run.
            if (end == PipeEnd::builderFails && b == 3)
                throw std::runtime_error("no memory left for rows");
            RowBatchPipe::Batch batch = pipe.takeEmpty();
            ++taken;
            records.clear();
            // Batch 3 normally holds the ids 150 to 199; in the writerFails case it repeats 0 to
            // 49 from batch 0.
            for (int i = 0; i < pipeBatchRows; ++i) {
                // The writer fails on an id taken twice; the check refuses a row without one.
                const int id = end == PipeEnd::writerFails && b == 3 ? i : b * pipeBatchRows + i;
                records.push_back(pipeRow(id));
            }
            // Only the last row of batch 5 loses its id, so batches 0 to 4 are good and up to five
            // may be written.
            if (end == PipeEnd::recordRefused && b == 5)
                records.back().id = ColumnValue<QString>::absent();
            MapRowsSlice slice;
            slice.nodes = records;
            batch.rows.add(slice);
            batch.nodes = pipeBatchRows;
            pipe.handOver(std::move(batch));
        }
    };
    std::unique_ptr<MapRowsWriter> writer = db->mapRowsWriter();
    writer->begin();
    std::vector<qint64> told;
    std::exception_ptr failure;
    // The error is kept rather than checked here, so that the transaction is ended before the
    // checks on what was stored.
    try {
        writeBuiltRows(*writer, build, stop, [&](qint64 nodes) {
            told.push_back(nodes);
            // Never more batches made than the few that may exist at once.
            EXPECT_LE(taken.load(), static_cast<int>(told.size()) + 4);
            // Stops after the second batch is reported, when at most 2 + 4 = 6 of the 12 batches
            // have been taken and the builder still has work left.
            if (end == PipeEnd::stopped && told.size() == 2)
                stop = true;
        });
    } catch (...) {
        failure = std::current_exception();
    }
    EXPECT_TRUE(builderEnded) << "the builder has ended when the writing returns";
    if (failure)
        writer->rollback();
    else
        writer->commit();
    // Counted after the commit or rollback: a broken run must leave no rows, even if some of its
    // batches had been written.
    const qint64 stored = count(q("nodes"));
    if (end == PipeEnd::written) {
        EXPECT_FALSE(failure);
        EXPECT_EQ(told, std::vector<qint64>(pipeBatches, pipeBatchRows));
        EXPECT_EQ(stored, pipeBatches * pipeBatchRows);
        // The row with the highest rowid was inserted last; it must be n599, the last one built.
        const auto last = openRaw()->select(q("SELECT id FROM nodes ORDER BY rowid DESC LIMIT 1"));
        EXPECT_EQ(last.front().at(0), SqlValue(q("n%1").arg(pipeBatches * pipeBatchRows - 1)));
        return;
    }
    // This has to be an ASSERT: rethrowing a null exception pointer below would be undefined
    // behaviour.
    ASSERT_TRUE(failure);
    EXPECT_EQ(stored, 0);
    EXPECT_LT(told.size(), static_cast<std::size_t>(pipeBatches));
    // The type of the error tells which ending it was, and each handler checks that it fits the
    // case. std::runtime_error comes last, because placed earlier it would also catch any of the
    // other types derived from it.
    try {
        std::rethrow_exception(failure);
    } catch (const platform::CancelledError&) {
        EXPECT_EQ(end, PipeEnd::stopped);
        EXPECT_LT(taken.load(), pipeBatches) << "the builder stopped too";
    } catch (const InvalidDataError&) {
        EXPECT_EQ(end, PipeEnd::recordRefused);
        EXPECT_LE(told.size(), 5U) << "no batch after the refused one was written";
    } catch (const DatabaseError&) {
        EXPECT_EQ(end, PipeEnd::writerFails);
        EXPECT_LT(taken.load(), pipeBatches) << "the builder was let go while it still had batches to make";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(end, PipeEnd::builderFails);
        EXPECT_STREQ(error.what(), "no memory left for rows");
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, RowBatchPipeTest,
                         ::testing::Values(PipeCase{"written", PipeEnd::written},
                                           PipeCase{"builderFails", PipeEnd::builderFails},
                                           PipeCase{"recordRefused", PipeEnd::recordRefused},
                                           PipeCase{"writerFails", PipeEnd::writerFails},
                                           PipeCase{"stopped", PipeEnd::stopped}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
