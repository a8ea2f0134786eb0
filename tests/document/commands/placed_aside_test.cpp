// A reflow of a large group is placed on the worker thread: the command returns before the
// positions are known. Whatever comes meanwhile must see the command order: reads get the placed
// positions, a later edit is stored after them (also one built from the map as it was before),
// and an undo before the placement came back stores nothing and its redo places the same group.

#include <QElapsedTimer>
#include <QThreadPool>
#include <map>

#include "document/commands/command_stack.h"
#include "document/commands/group_placement_job.h"
#include "document/commands/node_content_commands.h"
#include "document/commands/reflow_group_command.h"
#include "document/commands/tree_commands.h"
#include "document/layout/layout_materialiser.h"
#include "document/layout/sheet_links.h"
#include "document/load_mind_map.h"
#include "editor_database_fixture.h"

namespace idealoom {
namespace {

constexpr int asideSheetNodes = 3000;
const QString renamedText = QStringLiteral("A node with a far longer name than it had");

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

    std::shared_ptr<RenameNodeCommand> renameRoot() const { return rename(rootId); }
    std::shared_ptr<RenameNodeCommand> rename(const QString& id) const {
        return std::make_shared<RenameNodeCommand>(db, node(id), renamedText, layout());
    }

    // What a rename left alone until its positions were stored gives, undone again afterwards.
    Places placedByARename(const QString& id = rootId) {
        CommandStack history;
        history.push(rename(id));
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

// Whatever node is edited, its group is placed aside: on a large sheet even copying and
// ordering the sheet for a leaf's few siblings would hold the window.
struct RenamedNode {
    const char* name;
    // Empty for the root.
    QString id;
    std::size_t fewestMoved;
};

void PrintTo(const RenamedNode& renamed, std::ostream* os) {
    *os << renamed.name;
}

class PlacedAsideRenameTest : public PlacedAsideTest, public ::testing::WithParamInterface<RenamedNode> {
protected:
    QString renamedId() const { return GetParam().id.isEmpty() ? rootId : GetParam().id; }
};

TEST_P(PlacedAsideRenameTest, AReadWaitsForThePlacementAndSeesItsPositions) {
    const QString id = renamedId();
    const Places before = storedPlaces();
    const Places expected = placedByARename(id);
    ASSERT_EQ(storedPlaces(), before);
    ASSERT_NE(expected, before);
    const auto edit = rename(id);
    CommandStack history;
    history.push(edit);
    ASSERT_TRUE(edit->heldReflow());
    EXPECT_TRUE(edit->heldReflow()->placing());
    EXPECT_TRUE(db->nodes().hasQueuedPositions());
    reload();
    EXPECT_FALSE(edit->heldReflow()->placing());
    EXPECT_GE(edit->heldReflow()->changes().size(), GetParam().fewestMoved);
    for (const auto& [nodeId, place] : expected) {
        const MindMapNode loaded = node(nodeId);
        if (nodeId == id)
            continue;
        ASSERT_EQ(std::make_pair(*loaded.positionX(), *loaded.positionY()), place) << nodeId.toStdString();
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

TEST_P(PlacedAsideRenameTest, AnUndoBeforeThePlacementCameBackStoresNothingAndTheRedoPlacesAgain) {
    const QString id = renamedId();
    const Places before = storedPlaces();
    const Places expected = placedByARename(id);
    const QString text = node(id).text();
    const auto edit = rename(id);
    CommandStack history;
    history.push(edit);
    ASSERT_TRUE(edit->heldReflow()->placing());
    history.undo();
    EXPECT_FALSE(db->nodes().hasPositionsToCome());
    // The dropped placement may still finish on the worker: nothing of it arrives.
    GroupPlacementJob::waitForWorker();
    QCoreApplication::processEvents();
    waitUntilStored();
    EXPECT_EQ(storedPlaces(), before);
    reload();
    EXPECT_EQ(node(id).text(), text);
    history.redo();
    waitUntilStored();
    EXPECT_EQ(storedPlaces(), expected);
    reload();
    EXPECT_EQ(node(id).text(), renamedText);
}

// Once its positions are stored, the edit in the history no longer holds the sheet it was placed
// on: after the next edits re-place the sheet, that would keep the nodes of a whole sheet alive
// for every step of the history.
TEST_P(PlacedAsideRenameTest, TheHistoryLetsGoOfTheSheetOnceThePositionsAreStored) {
    std::weak_ptr<const SheetLinks> sheetAsItWas;
    std::shared_ptr<RenameNodeCommand> edit;
    {
        const ModelList<MindMapNode> nodes = sheetNodes();
        SheetLayout onScreen(nodes, rootId, metrics(), SheetLinks::of(nodes));
        sheetAsItWas = onScreen.links;
        edit = std::make_shared<RenameNodeCommand>(db, node(renamedId()), renamedText, std::move(onScreen));
    }
    CommandStack history;
    history.push(edit);
    ASSERT_FALSE(sheetAsItWas.expired()) << "the placement on the worker needs the sheet";
    waitUntilStored();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheetAsItWas.expired());
    // What it placed stays for its undo.
    history.undo();
    waitUntilStored();
    EXPECT_NE(storedPlaces(), Places{});
}

INSTANTIATE_TEST_SUITE_P(EveryDepth, PlacedAsideRenameTest,
                         ::testing::Values(RenamedNode{"Root", QString(), std::size_t(asideSheetNodes / 2)},
                                           RenamedNode{"BranchBelowTheRoot", QStringLiteral("n20"), 1},
                                           RenamedNode{"Leaf", QStringLiteral("n2999"), 1}),
                         [](const ::testing::TestParamInfo<RenamedNode>& named) {
                             return std::string(named.param.name);
                         });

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

// Unfolding a branch to show a node in it places the root's children anew around the branch,
// as the placement gives it for the unfolded sheet; an undo before that placement came back
// stores nothing, and the redo places the same again.
TEST_F(PlacedAsideTest, AnUnfoldPlacesTheSiblingGroupAroundTheUnfoldedBranch) {
    finishNow(db->customStatement(QStringLiteral("UPDATE nodes SET collapsed = 1 WHERE id = 'n1'")));
    reload();
    const Places before = storedPlaces();
    const MindMapNode folded = node(QStringLiteral("n1"));
    std::vector<MindMapNode> unfolded(sheetNodes().begin(), sheetNodes().end());
    for (MindMapNode& each : unfolded) {
        if (each.id() == folded.id()) {
            MindMapNode::Fields fields = each.fields();
            fields.collapsed = false;
            each = MindMapNode(std::move(fields));
        }
    }
    const ModelList<MindMapNode> unfoldedSheet(std::move(unfolded));
    QSet<QString> groupIds;
    for (const MindMapNode& member : collectSubtrees(unfoldedSheet, {rootId}, true))
        groupIds.insert(member.id());
    Places expected = before;
    for (const MindMapNode& placed :
         placeUnpositionedNodes(withoutPositions(unfoldedSheet, groupIds), rootId, metrics()))
        expected[placed.id()] = {*placed.positionX(), *placed.positionY()};
    ASSERT_NE(expected, before);

    CommandStack history;
    const auto unfold = [&] {
        return std::make_shared<ExpandNodesCommand>(db, metrics(), sheetNodes(), rootId,
                                                    ModelList<MindMapNode>({folded}));
    };
    history.push(unfold());
    EXPECT_TRUE(db->nodes().hasPositionsToCome());
    history.undo();
    GroupPlacementJob::waitForWorker();
    QCoreApplication::processEvents();
    waitUntilStored();
    EXPECT_EQ(storedPlaces(), before);
    history.redo();
    waitUntilStored();
    EXPECT_EQ(storedPlaces(), expected);
    history.undo();
    waitUntilStored();
    EXPECT_EQ(storedPlaces(), before);
    EXPECT_EQ(column(QStringLiteral("n1"), "collapsed").toInteger(), 1);
}

}  // namespace
}  // namespace idealoom
