#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/state_error.h"
#include "core/models/model_samples_fixture.h"
#include "core/storage/database_fixture.h"
#include "core/storage/map_rows_writer.h"
#include "core/storage/model_companions.h"

namespace idealoom::testing {
namespace {

// Each step on a thread of its own, as the import runs them on pooled workers.
void onWorker(const std::function<void()>& step) {
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            step();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

// The rows of a map with one sheet and `count` nodes.
struct MapRows {
    explicit MapRows(int count) {
        const LocalDateTime when = samples::at("2024-05-01T10:00:00.000");
        std::vector<MindMapNode> models;
        for (int i = 0; i < count; ++i)
            models.push_back(MindMapNode({.id = QStringLiteral("n%1").arg(i),
                                          .mapId = QStringLiteral("m1"),
                                          .sheetId = QStringLiteral("s1"),
                                          .text = QStringLiteral("Idea %1").arg(i),
                                          .createdAt = when,
                                          .modifiedAt = when}));
        const MindMap model({.id = QStringLiteral("m1"),
                             .title = QStringLiteral("Imported"),
                             .sourceFormat = SourceFormat::freeplane,
                             .createdAt = when,
                             .modifiedAt = when,
                             .sheets = {Sheet({.id = QStringLiteral("s1"),
                                               .mapId = QStringLiteral("m1"),
                                               .title = QStringLiteral("Sheet"),
                                               .rootNodeId = QStringLiteral("n0")})},
                             .nodes = ModelList<MindMapNode>(std::move(models))});
        map = mapToCompanion(model);
        for (const Sheet& sheet : model.sheets()) sheets.push_back(sheetToCompanion(sheet));
        for (const MindMapNode& node : model.nodes()) nodes.push_back(nodeToCompanion(node));
    }
    MapsCompanion map;
    std::vector<SheetsCompanion> sheets;
    std::vector<NodesCompanion> nodes;
};

enum class Ending { commit, rollback, failedSliceThenRollback, droppedUnfinished };

struct EndingCase {
    const char* name;
    Ending ending;
    bool rowsStay;
};

class MapRowsWriterTest : public DatabaseTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(MapRowsWriterTest, RowsAppearOnlyWithTheCommitAndAllOfThem) {
    const EndingCase& ending = GetParam();
    // The interface thread's connection is open and in use, as in the program.
    EXPECT_TRUE(valueOf(db->allMaps()).empty());
    std::unique_ptr<MapRowsWriter> writer = db->mapRowsWriter();
    const MapRows rows(1500);
    onWorker([&] {
        writer->begin();
        MapRowsSlice first;
        first.sheets = rows.sheets;
        first.nodes = std::span(rows.nodes).first(1000);
        writer->insert(first);
    });
    onWorker([&] {
        MapRowsSlice rest;
        rest.nodes = std::span(rows.nodes).subspan(1000);
        writer->insert(rest);
        if (ending.ending == Ending::failedSliceThenRollback) {
            MapRowsSlice again;
            again.nodes = std::span(rows.nodes).first(1);
            EXPECT_THROW(writer->insert(again), std::exception) << "a node id taken twice";
        }
        const std::vector<MapsCompanion> maps{rows.map};
        MapRowsSlice last;
        last.maps = maps;
        writer->insert(last);
    });
    // Written but not committed: the interface thread's connection sees none of it.
    EXPECT_TRUE(valueOf(db->allMaps()).empty());
    EXPECT_EQ(
        valueOf(db->customSelect(QStringLiteral("SELECT COUNT(*) FROM nodes"))).front().at(0).toInteger(), 0);
    switch (ending.ending) {
        case Ending::commit:
            onWorker([&] { writer->commit(); });
            break;
        case Ending::rollback:
        case Ending::failedSliceThenRollback:
            onWorker([&] { writer->rollback(); });
            break;
        case Ending::droppedUnfinished:
            onWorker([&] { writer.reset(); });
            break;
    }
    if (writer) {
        EXPECT_FALSE(writer->inTransaction());
        EXPECT_THROW(writer->commit(), StateError) << "a finished writer writes nothing more";
    }
    const qint64 expectedNodes = ending.rowsStay ? 1500 : 0;
    EXPECT_EQ(valueOf(db->allMaps()).size(), ending.rowsStay ? 1U : 0U);
    EXPECT_EQ(
        valueOf(db->customSelect(QStringLiteral("SELECT COUNT(*) FROM nodes"))).front().at(0).toInteger(),
        expectedNodes);
    EXPECT_EQ(count(QStringLiteral("sheets")), ending.rowsStay ? 1 : 0);
    EXPECT_EQ(count(QStringLiteral("nodes")), expectedNodes);
}

INSTANTIATE_TEST_SUITE_P(Endings, MapRowsWriterTest,
                         ::testing::Values(EndingCase{"commit", Ending::commit, true},
                                           EndingCase{"rollback", Ending::rollback, false},
                                           EndingCase{"failedSliceThenRollback",
                                                      Ending::failedSliceThenRollback, false},
                                           EndingCase{"droppedUnfinished", Ending::droppedUnfinished, false}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(DatabaseTest, AMapRowsWriterNeedsTheKeyWhenMadeAndWhenBegun) {
    EXPECT_TRUE(valueOf(db->allMaps()).empty());
    ActiveMasterKey::clear();
    EXPECT_THROW(db->mapRowsWriter(), StateError);
    ActiveMasterKey::set(keyOf(1));
    std::unique_ptr<MapRowsWriter> writer = db->mapRowsWriter();
    // Locked before the worker opened: the slot destroys the key the writer was given, so it
    // opens nothing.
    ActiveMasterKey::clear();
    EXPECT_THROW(onWorker([&] { writer->begin(); }), StateError);
    EXPECT_FALSE(writer->inTransaction());
    ActiveMasterKey::set(keyOf(1));
    writer = db->mapRowsWriter();
    onWorker([&] { writer->begin(); });
    EXPECT_TRUE(writer->inTransaction());
    onWorker([&] { writer->rollback(); });
}

}  // namespace
}  // namespace idealoom::testing
