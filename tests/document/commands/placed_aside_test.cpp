// A reflow of a large group is placed on the worker thread: the command returns before the
// positions are known. Whatever comes meanwhile must see the command order: reads get the placed
// positions, a later edit is stored after them (also one built from the map as it was before),
// and an undo before the placement came back stores nothing and its redo places the same group.

#include <QElapsedTimer>
#include <map>

#include "document/commands/command_stack.h"
#include "document/commands/group_placement_job.h"
#include "document/commands/node_content_commands.h"
#include "document/commands/reflow_group_command.h"
#include "document/load_mind_map.h"
#include "editor_database_fixture.h"

namespace idealoom {
namespace {

constexpr int asideSheetNodes = 3000;

class PlacedAsideTest : public testing::EditorDatabaseTest {
protected:
    std::vector<testing::SeedNode> seedNodes() const override {
        std::vector<testing::SeedNode> nodes{{rootId, std::nullopt, 0, 0}};
        for (int i = 1; i < asideSheetNodes; ++i) {
            const QString parent = i <= 8 ? rootId : QStringLiteral("n%1").arg((i - 1) / 8);
            nodes.push_back({QStringLiteral("n%1").arg(i), parent, 200.0 * (1 + i / 500), 30.0 * (i % 500)});
        }
        return nodes;
    }

    using Places = std::map<QString, std::pair<double, double>>;
    Places storedPlaces() const {
        Places places;
        for (const SqlRow& row :
             finishNow(db->customSelect(QStringLiteral("SELECT id, position_x, position_y FROM nodes"))))
            places[row.at(0).toText()] = {row.at(1).toReal(), row.at(2).toReal()};
        return places;
    }

    std::shared_ptr<RenameNodeCommand> renameRoot() const {
        return std::make_shared<RenameNodeCommand>(
            db, node(rootId), QStringLiteral("A root with a far longer name than it had"), layout());
    }

    // What a rename left alone until its positions were stored gives, undone again afterwards.
    Places placedByARename() {
        CommandStack history;
        history.push(renameRoot());
        waitUntilStored();
        Places places = storedPlaces();
        history.undo();
        waitUntilStored();
        reload();
        return places;
    }

    void waitUntilStored() {
        QElapsedTimer waited;
        waited.start();
        while (db->nodes().hasQueuedPositions() && waited.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_FALSE(db->nodes().hasQueuedPositions()) << "the positions were not stored within 30 s";
    }
};

TEST_F(PlacedAsideTest, AReadWaitsForThePlacementAndSeesItsPositions) {
    const Places before = storedPlaces();
    const Places expected = placedByARename();
    ASSERT_EQ(storedPlaces(), before);
    ASSERT_NE(expected, before);
    const auto rename = renameRoot();
    CommandStack history;
    history.push(rename);
    ASSERT_TRUE(rename->heldReflow());
    EXPECT_TRUE(rename->heldReflow()->placing());
    EXPECT_TRUE(db->nodes().hasQueuedPositions());
    reload();
    EXPECT_FALSE(rename->heldReflow()->placing());
    EXPECT_GT(rename->heldReflow()->changes().size(), std::size_t(asideSheetNodes / 2));
    for (const auto& [id, place] : expected) {
        const MindMapNode loaded = node(id);
        if (id == rootId)
            continue;
        ASSERT_EQ(std::make_pair(*loaded.positionX(), *loaded.positionY()), place) << id.toStdString();
    }
    waitUntilStored();
    EXPECT_EQ(storedPlaces(), expected);
    history.undo();
    waitUntilStored();
    EXPECT_EQ(storedPlaces(), before);
    history.redo();
    waitUntilStored();
    EXPECT_EQ(storedPlaces(), expected);
}

TEST_F(PlacedAsideTest, AnUndoBeforeThePlacementCameBackStoresNothingAndTheRedoPlacesAgain) {
    const Places before = storedPlaces();
    const Places expected = placedByARename();
    const QString rootText = node(rootId).text();
    const auto rename = renameRoot();
    CommandStack history;
    history.push(rename);
    ASSERT_TRUE(rename->heldReflow()->placing());
    history.undo();
    EXPECT_FALSE(db->nodes().hasPositionsToCome());
    // The dropped placement may still finish on the worker: nothing of it arrives.
    GroupPlacementJob::waitForWorker();
    QCoreApplication::processEvents();
    waitUntilStored();
    EXPECT_EQ(storedPlaces(), before);
    reload();
    EXPECT_EQ(node(rootId).text(), rootText);
    history.redo();
    waitUntilStored();
    EXPECT_EQ(storedPlaces(), expected);
    reload();
    EXPECT_EQ(node(rootId).text(), QStringLiteral("A root with a far longer name than it had"));
}

TEST_F(PlacedAsideTest, AnEditBuiltBeforeThePlacementCameBackKeepsItsTextAndThePlacedPosition) {
    const Places expected = placedByARename();
    const MindMapNode leafAsShown = node(QStringLiteral("n2999"));
    const auto rename = renameRoot();
    CommandStack history;
    history.push(rename);
    ASSERT_TRUE(rename->heldReflow()->placing());
    // As the window would: an edit of a node it still shows at its old place.
    history.push(std::make_shared<RenameNodeCommand>(db, leafAsShown, QStringLiteral("Renamed meanwhile")));
    waitUntilStored();
    reload();
    EXPECT_EQ(node(QStringLiteral("n2999")).text(), QStringLiteral("Renamed meanwhile"));
    EXPECT_EQ(storedPlaces(), expected);
    // Undone in turn: the leaf's old text and the sheet as it was placed, then as it was.
    history.undo();
    waitUntilStored();
    reload();
    EXPECT_EQ(node(QStringLiteral("n2999")).text(), leafAsShown.text());
    EXPECT_EQ(storedPlaces(), expected);
}

}  // namespace
}  // namespace idealoom
