/*
 * Checks that a TreeLayoutSession, which carries its work from one compute call to the next, gives
 * the same layout as TreeLayout::compute does from scratch. The tests prime a session with a first
 * call, then change painted sizes, nodes, the whole list or the font, and compare the second
 * answer with a full one through expectSameLayout. Where it matters they also ask the session
 * whether the last call was incremental, since a session that started over each time would pass
 * the comparison too. The last test looks at TreePlacer alone and counts the boxes it measures.
 */
#include <gtest/gtest.h>

#include <QHash>
#include <QPointF>
#include <QSizeF>
#include <QStringList>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "document/layout/layout_fixture.h"
#include "document/layout/sheet_tree.h"
#include "document/layout/tree_layout.h"
#include "document/layout/tree_layout_session.h"
#include "document/layout/tree_placer.h"

namespace idealoom {
namespace {

using layout_samples::fixedSizes;
using layout_samples::NodeSpec;
using layout_samples::sheet;

// Exactly the same picture: the same nodes placed, each on the very same point, the same canvas.
void expectSameLayout(const LayoutResult& actual, const LayoutResult& expected,
                      const ModelList<MindMapNode>& nodes) {
    // The ASSERT checks in this helper leave only the helper when they fail; the calling test goes
    // on with its next line.
    EXPECT_EQ(actual.size, expected.size);
    ASSERT_EQ(actual.positions.size(), expected.positions.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // Positions are looked up by the node's index in the list, and a null pointer stands for a
        // node without a place. Both layouts must therefore come from lists of the same length and
        // order as nodes.
        const QPointF* want = expected.positions.atIndex(i);
        const QPointF* got = actual.positions.atIndex(i);
        ASSERT_EQ(got == nullptr, want == nullptr) << nodes[i].id().toStdString();
        if (want) {
            // The coordinates are compared as plain doubles, without a tolerance, because the
            // equality of QPointF is fuzzy. The session thus has to reach the very same numbers,
            // not merely close ones.
            EXPECT_EQ(got->x(), want->x()) << nodes[i].id().toStdString();
            EXPECT_EQ(got->y(), want->y()) << nodes[i].id().toStdString();
        }
    }
}

// Both sides of the root, a folded branch with hidden children, a floating node with a child,
// an unplaced floating node, and (in the pinned variant) stored positions on the right side.
ModelList<MindMapNode> sampleSheet(bool pinned) {
    // Gives a coordinate in the pinned variant and nothing otherwise. Only a and l2 use it, so the
    // two variants share the ids, order and parents of all nodes and differ in those two stored
    // positions.
    const auto at = [pinned](double value) { return pinned ? std::optional<double>(value) : std::nullopt; };
    return sheet({
        {.id = "root"},
        {.id = "a", .parent = "root", .x = at(200), .y = at(-120)},
        {.id = "a1", .parent = "a"},
        {.id = "a2", .parent = "a"},
        {.id = "a2x", .parent = "a2"},
        {.id = "b", .parent = "root"},
        {.id = "b1", .parent = "b"},
        {.id = "folded", .parent = "root", .collapsed = true},
        {.id = "hidden", .parent = "folded"},
        {.id = "l", .parent = "root", .side = PositionSide::topOrLeft},
        {.id = "l1", .parent = "l"},
        {.id = "l2", .parent = "l", .x = at(-400), .y = at(300)},
        {.id = "float", .type = NodeType::floating},
        {.id = "f1", .parent = "float"},
        {.id = "float2", .type = NodeType::floating},
    });
}

// Painted sizes for every node of the sample sheet. The widths all differ, so a box taken from the
// wrong node has a good chance of moving something.
QHash<QString, QSizeF> sampleBoxes() {
    QHash<QString, QSizeF> boxes{{"root", QSizeF(120, 40)}};
    int k = 0;
    for (const char* id :
         {"a", "a1", "a2", "a2x", "b", "b1", "folded", "hidden", "l", "l1", "l2", "float", "f1", "float2"}) {
        // For example a (k = 0) gets 60 by 28, a2x (k = 3) gets 81 by 37 and b (k = 4) gets 88 by
        // 28. The heights repeat every four nodes, the widths do not.
        boxes.insert(id, QSizeF(60 + 7 * k, 28 + 3 * (k % 4)));
        ++k;
    }
    return boxes;
}

struct ChangeCase {
    std::string name;
    QHash<QString, QSizeF> changed;  // painted sizes set anew
    std::vector<QString> dropped;    // painted sizes taken away (measured again)
};

// Each change runs on both variants of the sample sheet; the bool is the pinned flag.
class TreeLayoutSessionTest : public ::testing::TestWithParam<std::tuple<ChangeCase, bool>> {};

TEST_P(TreeLayoutSessionTest, IncrementalLayoutEqualsTheFullOne) {
    const auto& [change, pinned] = GetParam();
    const auto nodes = sampleSheet(pinned);
    const NodeMetrics before = fixedSizes(sampleBoxes());
    TreeLayoutSession session;
    expectSameLayout(session.compute(nodes, "root", before), TreeLayout::compute(nodes, "root", before),
                     nodes);
    // The first call has nothing to build on. This also shows that the flag can be false, which
    // gives meaning to the check for true further down.
    EXPECT_FALSE(session.lastWasIncremental());

    QHash<QString, QSizeF> boxes = sampleBoxes();
    for (auto it = change.changed.cbegin(); it != change.changed.cend(); ++it)
        boxes.insert(it.key(), it.value());
    // The table with all sizes is handed over again, not just the changes, as a dropped size shows
    // only by its absence. In droppedPaintedSize, b1 has no entry any more and its box has to come
    // from its text.
    for (const QString& id : change.dropped) boxes.remove(id);
    const NodeMetrics after = before.withMeasuredSizes(boxes);
    // The same list object goes in again and only the metrics differ, so whatever the session
    // recomputes is due to the sizes alone.
    const LayoutResult incremental = session.compute(nodes, "root", after);
    EXPECT_TRUE(session.lastWasIncremental());
    expectSameLayout(incremental, TreeLayout::compute(nodes, "root", after), nodes);
}

// The changes cover nodes with different reach: a leaf, an inner node, the root, a hidden node, a
// floating node and its child. In sameSizeAgain nothing really changes, and the session must still
// count the call as incremental.
INSTANTIATE_TEST_SUITE_P(
    Table, TreeLayoutSessionTest,
    ::testing::Combine(::testing::Values(ChangeCase{"leaf", {{"a1", QSizeF(90, 70)}}, {}},
                                         ChangeCase{"deepLeafOnTheLeft", {{"l1", QSizeF(50, 120)}}, {}},
                                         ChangeCase{"subtreeRoot", {{"a2", QSizeF(200, 30)}}, {}},
                                         ChangeCase{"root", {{"root", QSizeF(300, 90)}}, {}},
                                         ChangeCase{"foldedNode", {{"folded", QSizeF(140, 64)}}, {}},
                                         ChangeCase{"hiddenNode", {{"hidden", QSizeF(140, 64)}}, {}},
                                         ChangeCase{"floatingNode", {{"float", QSizeF(90, 100)}}, {}},
                                         ChangeCase{"floatingChild", {{"f1", QSizeF(30, 90)}}, {}},
                                         ChangeCase{"pinnedNode", {{"l2", QSizeF(150, 90)}}, {}},
                                         ChangeCase{"droppedPaintedSize", {}, {"b1"}},
                                         ChangeCase{"sameSizeAgain", {{"b", sampleBoxes().value("b")}}, {}},
                                         ChangeCase{"severalAtOnce",
                                                    {{"a2x", QSizeF(80, 50)},
                                                     {"b", QSizeF(40, 28)},
                                                     {"float2", QSizeF(70, 70)}},
                                                    {"l"}}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<ChangeCase, bool>>& caseInfo) {
        return std::get<0>(caseInfo.param).name + (std::get<1>(caseInfo.param) ? "Pinned" : "Automatic");
    });

// Random sheets, cycles and orphans included, with rounds of random painted-size changes: each
// incremental layout must be the full one.
TEST(TreeLayoutSessionRandomTest, EveryRoundEqualsTheFullLayout) {
    // Every seed starts its own generator and session, so a failing seed can be run alone without
    // the ones before it.
    for (unsigned seed = 1; seed <= 60; ++seed) {
        std::mt19937 random(seed);
        const int count = 2 + int(random() % 50);
        std::vector<NodeSpec> specs;
        QHash<QString, QSizeF> boxes;
        for (int i = 0; i < count; ++i) {
            NodeSpec spec{.id = QStringLiteral("n%1").arg(i)};
            // About one node in twelve gets no parent at all. Of the others, nine in ten draw an
            // earlier node and one in ten draws from the whole sheet. With i = 5 and count = 20
            // that is usually n0 to n4, but now and then n0 to n19, which can be n5 itself or a
            // later node and so can close a loop.
            if (i > 0 && random() % 12)
                spec.parent = QStringLiteral("n%1").arg(random() % (random() % 10 ? i : count));
            spec.side = random() % 2 ? PositionSide::topOrLeft : PositionSide::bottomOrRight;
            spec.type = random() % 10 ? NodeType::normal : NodeType::floating;
            if (random() % 3 == 0) {
                // The generator yields unsigned numbers, so the cast must come before the
                // subtraction: a draw of 0 then gives -800 rather than a huge positive value. The
                // range is -800 to 799.
                spec.x = double(int(random() % 1600) - 800);
                spec.y = double(int(random() % 1600) - 800);
            }
            spec.collapsed = random() % 8 == 0;
            specs.push_back(spec);
            // Three nodes in four start with a painted size; the rest are left to be measured from
            // their text.
            if (random() % 4)
                boxes.insert(spec.id, QSizeF(40 + random() % 160, 28 + random() % 50));
        }
        const auto nodes = sheet(specs);
        NodeMetrics metrics = fixedSizes(boxes);
        TreeLayoutSession session;
        // Primes the session; its result is not compared here. The rounds then build on each
        // other, so a slip in what the session keeps can also surface some rounds later.
        session.compute(nodes, "n0", metrics);
        for (int round = 0; round < 4; ++round) {
            const int changes = 1 + int(random() % 3);
            for (int c = 0; c < changes; ++c) {
                // The same node may be drawn more than once in a round, in which case the last
                // change counts. Removing a size that is not there leaves the table as it is.
                const QString id = QStringLiteral("n%1").arg(random() % count);
                if (random() % 5 == 0)
                    boxes.remove(id);
                else
                    boxes.insert(id, QSizeF(40 + random() % 160, 28 + random() % 50));
            }
            // The new metrics are derived from the previous ones, so the font stays the same.
            // Another font would make the session lay out afresh, as
            // AnotherListOrFontLaysOutAfresh shows, and the check for an incremental call would
            // fail.
            metrics = metrics.withMeasuredSizes(boxes);
            const LayoutResult incremental = session.compute(nodes, "n0", metrics);
            ASSERT_TRUE(session.lastWasIncremental());
            // A failure is reported from within expectSameLayout, which all tests share. The trace
            // adds the seed and round needed to find the sheet again.
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " round " << round);
            expectSameLayout(incremental, TreeLayout::compute(nodes, "n0", metrics), nodes);
        }
    }
}

// A reload after an edit hands a list in which the edited nodes are new objects of the same id,
// parent and type: the session follows them, and gives what a layout from scratch gives.
struct EditCase {
    std::string name;
    // Must undo itself when applied a second time to the nodes it is used on, because the test
    // applies it once to edit and once more to go back.
    std::function<void(MindMapNode::Fields&)> edit;
    // Ids of the nodes to edit. Every node with a listed id is changed, and an id that is not on
    // the sheet has no effect.
    QStringList edited;
};

// Works on its own copy of the fields and hands it back, so callers assign the result. Two calls
// restore the first state, as EditCase needs.
MindMapNode::Fields flippedFold(MindMapNode::Fields f) {
    f.collapsed = !f.collapsed;
    return f;
}

// The sample sheet with a floating node inside a branch and enough nodes that a few edits are
// followed rather than laid out afresh.
ModelList<MindMapNode> editedSheet(bool pinned) {
    const auto sample = sampleSheet(pinned);
    std::vector<MindMapNode> nodes(sample.begin(), sample.end());
    // The node c keeps its stored position in both variants, so even the automatic sheet holds a
    // pinned node. Its children c1 to c3 have none and give the edits a group below a pinned
    // parent.
    for (const NodeSpec& spec :
         std::vector<NodeSpec>{{.id = "fa", .parent = "a2", .type = NodeType::floating},
                               {.id = "fa1", .parent = "fa"},
                               {.id = "c", .parent = "root", .x = 300.0, .y = 260.0},
                               {.id = "c1", .parent = "c"},
                               {.id = "c2", .parent = "c", .text = QStringLiteral("Longer idea")},
                               {.id = "c3", .parent = "c"}})
        nodes.push_back(layout_samples::node(spec));
    // Sixteen children of b1 bring the sheet to 37 nodes, against the one or two that an edit case
    // touches. New cases with many edited ids could end up laid out afresh and fail the
    // incremental check.
    for (int i = 0; i < 16; ++i)
        nodes.push_back(
            layout_samples::node({.id = QStringLiteral("d%1").arg(i), .parent = QStringLiteral("b1")}));
    return ModelList<MindMapNode>(std::move(nodes));
}

// Builds the list that a reload would hand over. Edited nodes are constructed anew from their
// fields, the others are copied from the given list, and the order stays, so each node keeps its
// index.
ModelList<MindMapNode> withEdits(const ModelList<MindMapNode>& nodes, const EditCase& change) {
    std::vector<MindMapNode> next(nodes.begin(), nodes.end());
    for (MindMapNode& node : next) {
        if (change.edited.contains(node.id())) {
            MindMapNode::Fields f = node.fields();
            change.edit(f);
            node = MindMapNode(std::move(f));
        }
    }
    return ModelList<MindMapNode>(std::move(next));
}

// Each edit runs on both variants of the edited sheet; the bool is the pinned flag.
class TreeLayoutSessionEditTest : public ::testing::TestWithParam<std::tuple<EditCase, bool>> {};

TEST_P(TreeLayoutSessionEditTest, FollowsTheEditedNodesAndBackAgain) {
    const auto& [change, pinned] = GetParam();
    const auto nodes = editedSheet(pinned);
    // Some boxes painted, the others measured from their text.
    QHash<QString, QSizeF> painted = sampleBoxes();
    // The rename cases edit b and c2. These two must go without a painted size, or a new text
    // would not show in their boxes.
    painted.remove("b");
    painted.remove("c2");
    const NodeMetrics metrics = fixedSizes(painted);
    TreeLayoutSession session;
    session.compute(nodes, "root", metrics);
    const auto edited = withEdits(nodes, change);
    // The session is called before the flag is read below, and the full layout is computed without
    // touching the session, so the flag speaks of this very call.
    expectSameLayout(session.compute(edited, "root", metrics), TreeLayout::compute(edited, "root", metrics),
                     edited);
    EXPECT_TRUE(session.lastWasIncremental());
    // Undone: the very layout of before.
    const auto undone = withEdits(edited, change);
    // The expected layout comes from the original list, not from the undone one. This catches both
    // an edit that does not reverse itself and a session that keeps something of the edited state.
    expectSameLayout(session.compute(undone, "root", metrics), TreeLayout::compute(nodes, "root", metrics),
                     undone);
    EXPECT_TRUE(session.lastWasIncremental());
}

// Clears a stored position or sets it to -260, 150. It reverses itself only for a node that starts
// without a position: none, then -260, 150, then none again. The cases use it on b, c1 and float2,
// which have no position in either variant; a node pinned elsewhere would not get its own place
// back.
const auto pinnedOrNot = [](MindMapNode::Fields& f) {
    f.positionX = f.positionX ? std::nullopt : std::optional<double>(-260);
    f.positionY = f.positionY ? std::nullopt : std::optional<double>(150);
};

INSTANTIATE_TEST_SUITE_P(Table, TreeLayoutSessionEditTest,
                         ::
                             testing::Combine(::testing::Values(EditCase{"foldRoot",
                                                                         [](MindMapNode::Fields& f) {
                                                                             // A fold at the root bears on all that hangs below
                                                                             // it, the widest reach that a single edit has here.
                                                                             f = flippedFold(f);
                                                                         },
                                                                         {"root"}},
                                                                EditCase{"foldBranch",
                                                                         [](MindMapNode::Fields& f) {
                                                                             f = flippedFold(f);
                                                                         },
                                                                         {"a"}},
                                                                EditCase{"foldAboveAFloatingNode",
                                                                         [](MindMapNode::Fields& f) {
                                                                             // The floating node fa hangs under a2 and has a
                                                                             // child of its own, so this fold reaches a floating
                                                                             // subtree inside a normal branch.
                                                                             f = flippedFold(f);
                                                                         },
                                                                         {"a2"}},
                                                                EditCase{"foldFloating",
                                                                         [](MindMapNode::Fields&
                                                                                f) { f = flippedFold(f); },
                                                                         {"float"}},
                                                                EditCase{"unfold",
                                                                         [](MindMapNode::Fields&
                                                                                f) { f = flippedFold(f); },
                                                                         {"folded"}},
                                                                EditCase{
                                                                    "foldLeafAndBranch",
                                                                    [](
                                                                        MindMapNode::Fields&
                                                                            f) { f = flippedFold(f); },
                                                                    {"l1", "l"}},
                                                                EditCase{"rename",
                                                                         [](MindMapNode::Fields& f) {
                                                                             // Switches between two texts of very different
                                                                             // length. A node that starts as "Idea" takes the
                                                                             // long text on the first pass and is back at "Idea"
                                                                             // after the second.
                                                                             f.text = f.text == "Idea"
                                                                                          ? "A much longer "
                                                                                            "text here"
                                                                                          : "Idea";
                                                                         },
                                                                         {"b"}},
                                                                EditCase{"renameBesidePinned",
                                                                         [](MindMapNode::Fields& f) {
                                                                             // c2 sits between c1 and c3 below the pinned c, so a
                                                                             // change of its box bears on the siblings on both
                                                                             // sides of it while the parent stays put.
                                                                             f.text = f.text == "Longer idea"
                                                                                          ? "Short"
                                                                                          : "Longer idea";
                                                                         },
                                                                         {"c2"}},
                                                                EditCase{"pinOrUnpin", pinnedOrNot, {"b"}},
                                                                EditCase{"pinOrUnpinInAPinnedGroup",
                                                                         pinnedOrNot,
                                                                         {"c1"}},
                                                                EditCase{"pinOrUnpinFloating",
                                                                         pinnedOrNot,
                                                                         {"float2"}},
                                                                EditCase{"otherSide",
                                                                         [](MindMapNode::Fields& f) {
                                                                             // b has b1 below it and the sixteen d nodes below
                                                                             // that, so a large part of the sheet hangs on this
                                                                             // one field.
                                                                             f.positionSide =
                                                                                 f.positionSide ==
                                                                                         PositionSide::
                                                                                             topOrLeft
                                                                                     ? PositionSide::
                                                                                           bottomOrRight
                                                                                     : PositionSide::
                                                                                           topOrLeft;
                                                                         },
                                                                         {"b"}},
                                                                EditCase{"newPosition",
                                                                         [](MindMapNode::Fields& f) {
                                                                             // c starts at 300, goes to 500 and comes back to
                                                                             // 300. A node without a stored x is left alone, so
                                                                             // the edit never pins a node that was automatic.
                                                                             if (f.positionX)
                                                                                 f.positionX =
                                                                                     *f.positionX == 300.0
                                                                                         ? 500.0
                                                                                         : 300.0;
                                                                         },
                                                                         {"c"}}),
                                              ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<EditCase, bool>>& caseInfo) {
                             // Joins the case and the variant, for example foldRootPinned and
                             // foldRootAutomatic, which keeps the names unique across the
                             // combinations.
                             return std::get<0>(caseInfo.param).name +
                                    (std::get<1>(caseInfo.param) ? "Pinned" : "Automatic");
                         });

// A re-placed sheet reloads most of its nodes, with ids read anew: the layout is the one from
// scratch, and the edits after it are followed from what the session kept, also once the list
// before is gone.
struct BulkCase {
    std::string name;
    // The second argument is the node's place in the list, counted from 0 for the root, from which
    // a case can work out values that differ from node to node.
    std::function<void(MindMapNode::Fields&, int)> edit;
};

// Copies the characters into a new string. A plain copy of a QString would share its data with the
// original, whereas ids read again from storage are equal in value but have memory of their own.
QString readAnew(const QString& text) {
    return QString(text.constData(), text.size());
}

class TreeLayoutSessionBulkTest : public ::testing::TestWithParam<BulkCase> {};

TEST_P(TreeLayoutSessionBulkTest, MostNodesReplacedLayOutAsFromScratch) {
    const NodeMetrics metrics = fixedSizes(sampleBoxes());
    TreeLayoutSession session;
    ModelList<MindMapNode> bulk;
    {
        // The first list lives only in this block. Once it is gone, the session has to manage with
        // what it holds itself, and the new ids share no characters with the old ones.
        const auto nodes = editedSheet(false);
        session.compute(nodes, "root", metrics);
        std::vector<MindMapNode> next;
        int i = 0;
        for (const MindMapNode& node : nodes) {
            MindMapNode::Fields f = node.fields();
            f.id = readAnew(f.id);
            // A node without a parent has no parentId to read anew and stays without one.
            if (f.parentId)
                f.parentId = readAnew(*f.parentId);
            // Runs after the ids are read anew. The cases compare ids by value, so that makes no
            // difference to them. The counter moves on for every node, edited or not.
            GetParam().edit(f, i++);
            next.emplace_back(std::move(f));
        }
        bulk = ModelList<MindMapNode>(std::move(next));
    }
    // Only the layout is checked here, not whether the call was incremental: with every node
    // replaced, the session is free to start over.
    expectSameLayout(session.compute(bulk, "root", metrics), TreeLayout::compute(bulk, "root", metrics),
                     bulk);
    // This edit is applied once and never taken back, so unlike those in the table above it need
    // not reverse itself.
    const EditCase rename{
        "rename", [](MindMapNode::Fields& f) { f.text = "A much longer text here"; }, {"b"}};
    const auto renamed = withEdits(bulk, rename);
    // The renamed list had to be built first, since it is made from bulk. Dropping bulk before the
    // next call shows that the session can compare against the previous sheet without the test
    // keeping that list alive.
    bulk = {};
    expectSameLayout(session.compute(renamed, "root", metrics), TreeLayout::compute(renamed, "root", metrics),
                     renamed);
    EXPECT_TRUE(session.lastWasIncremental());
}

INSTANTIATE_TEST_SUITE_P(Table, TreeLayoutSessionBulkTest,
                         ::testing::Values(BulkCase{"newPlaces",
                                                    [](MindMapNode::Fields& f, int i) {
                                                        // The root keeps its fields. The node at index 3
                                                        // goes to x = 37 * 3 - 400 = -289 and y = 23 * 3 -
                                                        // 120 = -51; y repeats every eleven nodes while x
                                                        // keeps growing.
                                                        if (f.id != "root") {
                                                            f.positionX = 37.0 * i - 400;
                                                            f.positionY = 23.0 * (i % 11) - 120;
                                                        }
                                                    }},
                                           BulkCase{"placesCleared",
                                                    [](MindMapNode::Fields& f, int) {
                                                        // In the automatic sheet only c has a stored
                                                        // position to lose. The other nodes keep their
                                                        // values and are merely new objects.
                                                        f.positionX.reset();
                                                        f.positionY.reset();
                                                    }},
                                           BulkCase{"otherSidesAndFolds",
                                                    [](MindMapNode::Fields& f, int i) {
                                                        f.positionSide =
                                                            f.positionSide == PositionSide::topOrLeft
                                                                ? PositionSide::bottomOrRight
                                                                : PositionSide::topOrLeft;
                                                        // The fold is set, not flipped, so earlier folds do
                                                        // not survive by themselves: the node folded, at
                                                        // index 7, opens, while a2 at index 3 closes.
                                                        f.collapsed = i % 5 == 3;
                                                    }},
                                           BulkCase{"oneReparented",
                                                    [](MindMapNode::Fields& f, int i) {
                                                        // d3 moves from b1 to a, which changes the tree
                                                        // itself and not only the places in it. At index 24
                                                        // it also gets x = 41 * 11 - 200 = 251 and y = 19 *
                                                        // 24 - 300 = 156.
                                                        if (f.id == "d3")
                                                            f.parentId = QStringLiteral("a");
                                                        if (f.id != "root") {
                                                            f.positionX = 41.0 * (i % 13) - 200;
                                                            f.positionY = 19.0 * i - 300;
                                                        }
                                                    }},
                                           BulkCase{"oneRetyped",
                                                    [](MindMapNode::Fields& f, int i) {
                                                        // c1 turns from a normal node into a floating one.
                                                        // Its parent c stands at index 17, and 17 % 4 is 1,
                                                        // so the new floating node also ends up below a
                                                        // folded parent.
                                                        if (f.id == "c1")
                                                            f.nodeType = NodeType::floating;
                                                        f.collapsed = i % 4 == 1;
                                                    }}),
                         [](const ::testing::TestParamInfo<BulkCase>& caseInfo) {
                             return caseInfo.param.name;
                         });

// Random sheets with rounds of random edits (folds, stored positions, sides, texts) and painted
// sizes: each followed layout must be the one from scratch.
TEST(TreeLayoutSessionRandomTest, EveryEditedListEqualsTheFullLayout) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
        std::mt19937 random(seed);
        // At least 40 nodes, so that the one or two edits of a round remain a small share of the
        // sheet. The round test further down insists on an incremental call.
        const int count = 40 + int(random() % 60);
        std::vector<NodeSpec> specs;
        for (int i = 0; i < count; ++i) {
            NodeSpec spec{.id = QStringLiteral("n%1").arg(i)};
            // Parents are drawn as in the random test for painted sizes, so loops and nodes
            // without a parent occur here too.
            if (i > 0 && random() % 12)
                spec.parent = QStringLiteral("n%1").arg(random() % (random() % 10 ? i : count));
            spec.side = random() % 2 ? PositionSide::topOrLeft : PositionSide::bottomOrRight;
            spec.type = random() % 10 ? NodeType::normal : NodeType::floating;
            if (random() % 3 == 0) {
                spec.x = double(int(random() % 1600) - 800);
                spec.y = double(int(random() % 1600) - 800);
            }
            spec.collapsed = random() % 8 == 0;
            spec.text = QStringLiteral("Idea %1").arg(QString(int(random() % 30), u'x'));
            specs.push_back(spec);
        }
        QHash<QString, QSizeF> boxes;
        // Only nodes with an even number start with a painted size. The odd ones are measured from
        // their text, so a text edit can change their boxes.
        for (int i = 0; i < count; i += 2)
            boxes.insert(QStringLiteral("n%1").arg(i), QSizeF(40 + random() % 160, 28 + random() % 50));
        NodeMetrics metrics = fixedSizes(boxes);
        auto nodes = sheet(specs);
        TreeLayoutSession session;
        session.compute(nodes, "n0", metrics);
        for (int round = 0; round < 6; ++round) {
            // Each round edits a copy of the current list, so the edits add up over the six rounds
            // and the session follows a chain of lists.
            std::vector<MindMapNode> next(nodes.begin(), nodes.end());
            const int edits = 1 + int(random() % 2);
            for (int e = 0; e < edits; ++e) {
                // Both edits of a round may hit the same node. The fields are read from the copy
                // being edited, so the second edit builds on the first.
                MindMapNode& node = next[random() % next.size()];
                MindMapNode::Fields f = node.fields();
                switch (random() % 5) {
                    case 0:
                        f.collapsed = !f.collapsed;
                        break;
                    case 1:
                        f.positionX =
                            f.positionX ? std::nullopt : std::optional<double>(int(random() % 1600) - 800);
                        // Reads positionX after it was switched on the lines above, so y follows
                        // the new state: if x was just set, y gets a value, and if x was just
                        // cleared, y is cleared as well. Swapping the two statements would leave
                        // nodes with only one coordinate.
                        f.positionY =
                            f.positionX ? std::optional<double>(int(random() % 1600) - 800) : std::nullopt;
                        break;
                    case 2:
                        f.positionSide = f.positionSide == PositionSide::topOrLeft
                                             ? PositionSide::bottomOrRight
                                             : PositionSide::topOrLeft;
                        break;
                    case 3:
                        f.text = QStringLiteral("Edited %1").arg(QString(int(random() % 40), u'y'));
                        break;
                    default:
                        // Changes a painted size instead of a field. It also gives odd-numbered
                        // nodes a painted size for the first time, after which their text no
                        // longer decides their box.
                        boxes.insert(f.id, QSizeF(40 + random() % 160, 28 + random() % 50));
                        metrics = metrics.withMeasuredSizes(boxes);
                        break;
                }
                // Runs after every case, so a node whose painted size alone changed is still
                // replaced by a new object with equal fields.
                node = MindMapNode(std::move(f));
            }
            nodes = ModelList<MindMapNode>(std::move(next));
            const LayoutResult followed = session.compute(nodes, "n0", metrics);
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " round " << round);
            ASSERT_TRUE(session.lastWasIncremental());
            expectSameLayout(followed, TreeLayout::compute(nodes, "n0", metrics), nodes);
        }
    }
}

// A sheet placed by hand: a grown leaf re-places its own group only, the rest is kept.
TEST(TreeLayoutSessionTest, ChangeInAPinnedSheetRePlacesOnlyWhatItMoves) {
    std::vector<NodeSpec> specs{{.id = "root"}};
    // The nodes n1 to n10 hang under the root and every later one under n((i - 1) / 10): n11 to
    // n20 under n1, n151 to n160 under n15. All 200 have stored positions.
    for (int i = 1; i <= 200; ++i)
        specs.push_back({.id = QStringLiteral("n%1").arg(i),
                         .parent = i <= 10 ? QStringLiteral("root") : QStringLiteral("n%1").arg((i - 1) / 10),
                         .x = 300.0 * (i % 7),
                         .y = 40.0 * i});
    // The one automatic node besides the root. It joins the ten pinned children of n15, so its
    // group is small compared with the sheet.
    specs.push_back({.id = "auto", .parent = "n15"});
    const auto nodes = sheet(specs);
    TreeLayoutSession session;
    const NodeMetrics metrics = fixedSizes({});
    session.compute(nodes, "root", metrics);
    // auto goes from a box measured from its text to a painted one of 90 by 80; no other node has
    // a painted size.
    const NodeMetrics grown = metrics.withMeasuredSizes({{"auto", QSizeF(90, 80)}});
    expectSameLayout(session.compute(nodes, "root", grown), TreeLayout::compute(nodes, "root", grown), nodes);
    EXPECT_TRUE(session.lastWasIncremental());
    // The bound holds against a sheet of 202 nodes. Equal layouts alone would not show whether the
    // session had placed everything again.
    EXPECT_LE(session.lastPlacedCount(), 3);
}

TEST(TreeLayoutSessionTest, AnotherListOrFontLaysOutAfresh) {
    const auto nodes = sampleSheet(false);
    const NodeMetrics metrics = fixedSizes(sampleBoxes());
    TreeLayoutSession session;
    session.compute(nodes, "root", metrics);
    // The same content built a second time: equal in every field, yet made of new node objects.
    // This is unlike withEdits, which copies the untouched nodes from the list before.
    const auto reloaded = sampleSheet(false);
    expectSameLayout(session.compute(reloaded, "root", metrics),
                     TreeLayout::compute(reloaded, "root", metrics), reloaded);
    EXPECT_FALSE(session.lastWasIncremental());
    QFont bigger = metrics.baseFont();
    // Doubling works on the size in points, so the base font must have one; Qt reports -1 for a
    // font sized in pixels.
    bigger.setPointSizeF(bigger.pointSizeF() * 2);
    // The painted sizes are the same as before, so the font is the only thing that tells these
    // metrics from the earlier ones.
    const NodeMetrics other(bigger, {}, sampleBoxes());
    session.compute(reloaded, "root", other);
    EXPECT_FALSE(session.lastWasIncremental());
    // An empty list has no node for the root id to name. The session, still holding the earlier
    // sheet, must give no positions rather than old ones.
    EXPECT_TRUE(session.compute({}, "root", metrics).positions.isEmpty());
}

// Stored positions everywhere: the placement needs no box at all, only automatic nodes and
// their parents are measured.
TEST(TreePlacerTest, BoxesAreReadOnlyWhereTheyMatter) {
    const auto pinned = sheet({{.id = "root"},
                               {.id = "a", .parent = "root", .x = 200.0, .y = 0.0},
                               {.id = "a1", .parent = "a", .x = 400.0, .y = 0.0},
                               {.id = "b", .parent = "root", .x = 200.0, .y = 100.0},
                               {.id = "f", .type = NodeType::floating, .x = 0.0, .y = 500.0}});
    // Builds a fresh tree and placer for every call, so the count covers that one placement. The
    // measure function has to be set before place(), and its fixed box will do because only the
    // number of boxes read is of interest.
    const auto placedBy = [](const ModelList<MindMapNode>& nodes) {
        const layout::SheetTree tree(nodes, "root");
        layout::TreePlacer placer(tree, {});
        placer.setMeasure([](int) { return QSizeF(100, 30); });
        placer.place();
        return placer.measuredCount();
    };
    // The root has no stored position either, yet it needs no box, as none of its children has to
    // be placed at a distance from it.
    EXPECT_EQ(placedBy(pinned), 0);
    // Works on a copy of the items, so the pinned sheet itself stays as it was for the check
    // above.
    std::vector<MindMapNode> withAuto = pinned.items();
    withAuto.push_back(layout_samples::node({.id = "auto", .parent = "a1"}));
    // The automatic child and its parent (for the distance); no pinned sibling to go below.
    EXPECT_EQ(placedBy(ModelList<MindMapNode>(std::move(withAuto))), 2);
}

}  // namespace
}  // namespace idealoom
