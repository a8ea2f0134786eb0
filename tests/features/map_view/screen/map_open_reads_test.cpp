#include <gtest/gtest.h>

#include <QLabel>

#include "core/storage/app_database.h"
#include "core/storage/contribution_store.h"
#include "core/storage/map_store.h"
#include "features/map_view/canvas/mindmap_canvas.h"
#include "features/map_view/screen/map_screen_fixture.h"

namespace idealoom {
namespace {

using testing::MapScreenTest;
using testing::seedTime;

// Opening one map reads what that map holds: the rest of the library must not enter the reads.
class MapOpenReadsTest : public MapScreenTest {
protected:
    // Pages the database looked at (cached or read from the file) while the map's screen opened
    // with nothing of the map held before.
    qint64 pagesToOpen(const QString& id) {
        window.reset();
        settle();
        platform::StateScope& scope = platform::StateScope::global();
        scope.forget(mapDataProvider);
        scope.forget(aiBadgedNodeIdsProvider);
        scope.forget(paintedNodeSizesProvider);
        showWindow(QSize(900, 640));
        const AppDatabase::PageCounts before = db->pageCounts();
        open(id);
        auto* message = find<QLabel>("map_view_message");
        EXPECT_NE(find<MindMapCanvas>("mindmap_canvas"), nullptr)
            << (message ? message->text().toStdString() : std::string());
        const AppDatabase::PageCounts after = db->pageCounts();
        return (after.hits + after.misses) - (before.hits + before.misses);
    }

    // Another map as a long-time user's library holds them: nodes with notes, a few connectors,
    // frames, named styles and AI contributions.
    void saveOtherMap(int index, int nodeCount) {
        const QString id = QStringLiteral("other-%1").arg(index);
        const QString sheet = id + QStringLiteral("-sheet");
        const QString root = sheet + QStringLiteral("-root");
        std::vector<MindMapNode> nodes;
        for (int n = 0; n < nodeCount; ++n) {
            nodes.push_back(MindMapNode({
                .id = n == 0 ? root : QStringLiteral("%1-n%2").arg(sheet).arg(n),
                .mapId = id,
                .sheetId = sheet,
                .parentId = n == 0 ? std::nullopt : std::optional<QString>(root),
                .text = QStringLiteral("Idea %1 of the map %2, with a few words more").arg(n).arg(index),
                .noteHtml = n % 4 == 0 ? std::optional<QString>(QStringLiteral("<p>Note %1</p>").arg(n))
                                       : std::nullopt,
                .positionX = 180.0,
                .positionY = 40.0 * n,
                .createdAt = seedTime(),
                .modifiedAt = seedTime(),
            }));
        }
        std::vector<MindMapEdge> edges;
        for (int e = 1; e <= 8; ++e)
            edges.push_back(MindMapEdge({.id = QStringLiteral("%1-e%2").arg(id).arg(e),
                                         .mapId = id,
                                         .sheetId = sheet,
                                         .sourceId = QStringLiteral("%1-n%2").arg(sheet).arg(e),
                                         .targetId = QStringLiteral("%1-n%2").arg(sheet).arg(e + 1)}));
        finishNow(db->maps().save(MindMap({
            .id = id,
            .title = QStringLiteral("Other %1").arg(index),
            .createdAt = seedTime(),
            .modifiedAt = seedTime(),
            .sheets = {Sheet({sheet, id, QStringLiteral("Main"), root, 0})},
            .nodes = ModelList<MindMapNode>(std::move(nodes)),
            .edges = ModelList<MindMapEdge>(std::move(edges)),
            .namedStyles = {NamedStyle(
                {id + QStringLiteral("-style"), id, QStringLiteral("Accent"), NodeStyle()})},
            .boundaries = {Boundary(
                {id + QStringLiteral("-frame"), id, sheet, {root}, QStringLiteral("Frame")})},
        })));
        for (int c = 0; c < 20; ++c) {
            AiContributionsCompanion row;
            row.id = QStringLiteral("%1-c%2").arg(id).arg(c);
            row.nodeId = QStringLiteral("%1-n%2").arg(sheet).arg(c + 1);
            row.mapId = id;
            row.contributionType = QStringLiteral("research");
            row.modelName = QStringLiteral("model");
            row.addedAt = seedTime();
            finishNow(db->contributions().insert(row));
        }
    }
};

TEST_F(MapOpenReadsTest, ASmallMapOpensWithTheSameReadsAloneAndInALargeLibrary) {
    saveMapWithSheets("small", {60, 20});
    const qint64 alone = pagesToOpen("small");
    ASSERT_GT(alone, 0);

    for (int i = 0; i < 24; ++i) saveOtherMap(i, 1500);
    const qint64 inLibrary = pagesToOpen("small");

    // The other maps hold 36,000 nodes, some 450 times the small map's rows: read through, they
    // would be thousands of pages. Each of the map's rows is found from the root of a table that
    // has grown deeper meanwhile, which adds a page or two per row and nothing more.
    EXPECT_LE(inLibrary, 3 * alone) << "alone: " << alone << " pages";
}

}  // namespace
}  // namespace idealoom
