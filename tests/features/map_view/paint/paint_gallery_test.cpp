/*
 * Paints one picture of sample nodes and connectors for each of the two schemes and saves both as
 * screenshots. The exhibits pair a node with its paint flags and a place; the gallery turns them
 * into a lookup of centres by node id, draws the connectors from it, and then lays out and draws
 * the boxes on top. The test itself only checks that something was painted and that a file path
 * came back, so the look of the boxes has to be judged from the saved pictures.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include "core/models/cloud_style.h"
#include "core/models/mind_map_edge.h"
#include "document/layout/node_box_layout.h"
#include "features/map_view/paint/edge_painter.h"
#include "features/map_view/paint/node_painter.h"
#include "paint_fixture.h"
#include "support/screenshot.h"

namespace idealoom {
namespace {

// The centre is in image pixels and marks the middle of the box, so an exhibit stays in place when
// its text or font changes the box's size.
struct Exhibit {
    MindMapNode node;
    NodePaintFlags flags;
    QPointF centre;
};

// Ids have to differ between exhibits, because the gallery finds centres by id and a repeated one
// would replace the earlier place. The extra change runs after id, text and parent are set, so it
// can override them.
MindMapNode sample(const QString& id, const QString& text, const std::function<void(MindMapNode::Fields&)>& change = {},
                   bool root = false) {
    return paint_samples::node(
        [&](auto& f) {
            f.id = id;
            f.text = text;
            f.parentId = root ? std::nullopt : std::optional<QString>("root");
            // Calling an empty std::function throws, and most exhibits pass no change.
            if (change)
                change(f);
        },
        root);
}

std::vector<Exhibit> exhibits() {
    std::vector<Exhibit> list;
    const auto at = [&](MindMapNode node, NodePaintFlags flags, qreal x, qreal y) {
        list.push_back({std::move(node), flags, QPointF(x, y)});
    };
    // Being a root is said twice: the last argument clears the node's parent, while the flag is
    // what layout and painting receive. A root exhibit needs both.
    at(sample("root", "Product launch plan", {}, true), {.isRoot = true}, 200, 60);
    at(sample("sel", "Selected"), {.selected = true}, 460, 40);
    at(sample("hit", "Search hit"), {.searchHit = true}, 600, 40);
    at(sample("cur", "Current result"), {.currentResult = true}, 760, 40);
    at(sample("pend", "Pending AI edit"), {.pending = true}, 930, 40);
    at(sample("drop", "Drop target"), {.dropTarget = true}, 1090, 40);

    at(sample("icons", "Seven icons", [](auto& f) {
           f.icons = {"checkmark", "priority_7", "no_such_icon", "idea", "warning", "flag", "star"};
       }),
       {}, 110, 170);
    at(sample("badges", "Note, link and AI",
              [](auto& f) {
                  f.noteHtml = "<p>note</p>";
                  f.link = "https://example.org";
              }),
       {.aiFlag = true, .noteClickable = true}, 300, 170);
    at(sample("tags", "Five tags", [](auto& f) { f.tags = {"social", "press", "events", "partners", "ads"}; }), {}, 490,
       170);
    at(sample("detail", "Budget",
              [](auto& f) { f.detailHtml = "<p>Quarterly split</p><p>with a reserve of ten percent for surprises</p>"; }),
       {}, 680, 175);
    at(sample("cloud", "In a cloud", [](auto& f) { f.cloud = CloudStyle(); }), {}, 860, 170);
    at(sample("long",
              "A fairly long title that wraps over several lines of text and keeps going well past the fourth line "
              "so that it has to end in an ellipsis"),
       {}, 1060, 175);

    // The fields are captured by value because the callback runs after this call has returned. It
    // replaces the node's whole style, so whatever a case doesn't name falls back to the defaults
    // of NodeStyle::Fields.
    const auto styled = [](NodeStyle::Fields s) { return [s](auto& f) { f.style = NodeStyle(s); }; };
    at(sample("oval", "Oval", styled({.shape = NodeShape::oval})), {}, 80, 300);
    at(sample("ovalroot", "Oval root", styled({.shape = NodeShape::oval}), true), {.isRoot = true}, 270, 300);
    at(sample("bubble", "Bubble", styled({.shape = NodeShape::bubble})), {}, 470, 300);
    at(sample("diamond", "Diamond", styled({.shape = NodeShape::diamond})), {}, 590, 300);
    at(sample("dark", "Dark fill", styled({.backgroundColor = "#1B3A5C"})), {}, 710, 300);
    at(sample("light", "Light fill", styled({.backgroundColor = "#FFF3C0", .borderColor = "#C09000"})), {}, 830, 300);
    at(sample("center", "Centred text that wraps onto a second line",
              styled({.borderWidth = 3.0, .textAlign = TextAlign::center})),
       {}, 1000, 300);
    // Text colours read from a file, on the theme's fill: kept where they read, else the theme's.
    at(sample("inkblack", "Imported black text", styled({.color = "#000000"})), {}, 120, 370);
    at(sample("inkred", "Imported dark red text", styled({.color = "#8B0000"})), {}, 330, 370);
    at(sample("inkblue", "Imported dark blue text", styled({.color = "#00008B"})), {}, 550, 370);
    at(sample("cloudcol", "Green cloud", [](auto& f) { f.cloud = CloudStyle(CloudStyle::Fields{.color = "#2E7D32"}); }),
       {.selected = true}, 1160, 300);
    return list;
}

// The first four connectors join points p1 to q4, which are no exhibits and get their centres in
// the gallery; the fifth joins two exhibits, so renaming "sel" or "cloud" would leave it without
// an end.
std::vector<MindMapEdge> freeConnectors() {
    const auto edge = [](const QString& id, const QString& from, const QString& to, ArrowLinkStyle::Fields style) {
        return MindMapEdge({.id = id, .mapId = "map-1", .sheetId = "sheet-1", .sourceId = from, .targetId = to,
                            .style = ArrowLinkStyle(std::move(style))});
    };
    return {
        edge("e1", "p1", "q1", {}),
        edge("e2", "p2", "q2", {.dash = DashPattern::dashed, .startArrow = ArrowType::circle, .endArrow = ArrowType::square}),
        edge("e3", "p3", "q3",
             {.color = "#D81B60", .width = 2.5, .dash = DashPattern::dotted, .startArrow = ArrowType::defaultArrow}),
        edge("e4", "p4", "q4", {.dash = DashPattern::closeDots, .startArrow = ArrowType::square, .endArrow = ArrowType::none}),
        edge("e5", "sel", "cloud", {.dash = DashPattern::dashed}),
    };
}

QImage gallery(const platform::ColorScheme& scheme) {
    const std::vector<Exhibit> shown = exhibits();
    // Filled completely before painting, since the edge painter is handed pointers into this hash
    // and a later insert could move the entries.
    QHash<QString, QPointF> centres;
    std::vector<MindMapNode> nodes;
    for (const Exhibit& e : shown) {
        centres.insert(e.node.id(), e.centre);
        nodes.push_back(e.node);
    }
    // Four slots side by side below the exhibits, each 260 wide and falling by 50: the first runs
    // from (60, 420) to (320, 470), the last from (1020, 420) to (1280, 470), just inside the 1300
    // by 500 image.
    for (int i = 1; i <= 4; ++i) {
        centres.insert(QStringLiteral("p%1").arg(i), QPointF(60 + (i - 1) * 320, 420));
        centres.insert(QStringLiteral("q%1").arg(i), QPointF(320 + (i - 1) * 320, 470));
    }
    QImage image = paint_samples::blankImage(1300, 500, scheme.surface);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const EdgePainter edges(scheme);
    const std::vector<MindMapEdge> links = freeConnectors();
    // The lookup answers null for an id without a centre. The ends p1 to q4 are missing from the
    // node list passed here, so their places come from this lookup alone.
    edges.paint(painter, ModelList<MindMapNode>(std::move(nodes)), ModelList<MindMapEdge>(links),
                [&centres](const QString& id) { return centres.contains(id) ? &*centres.find(id) : nullptr; });
    const NodePainter boxes(scheme);
    // Boxes follow the connectors so that a line ending at a node's centre lies beneath the box
    // instead of across its text.
    for (const Exhibit& e : shown) {
        // The layout gets the same root and AI flags as the painting below; with different ones
        // the measured box would not belong to what is drawn in it.
        const NodeBoxLayout box = NodeBoxLayout::compute(e.node, e.flags.isRoot, QApplication::font(), e.flags.aiFlag);
        // From centre to corner: a box of 120 by 40 centred on (460, 40) starts at (400, 20).
        const QPointF topLeft = e.centre - QPointF(box.size.width() / 2, box.size.height() / 2);
        boxes.paintNode(painter, e.node, box, topLeft, e.flags);
    }
    return image;
}

TEST(PaintGalleryTest, RepresentativeBoxesAndConnectorsInBothSchemes) {
    for (const auto& [name, scheme] : {std::pair{"paint_gallery_light", &paint_samples::lightScheme()},
                                       std::pair{"paint_gallery_dark", &paint_samples::darkScheme()}}) {
        const QImage image = gallery(*scheme);
        // Compares with the surface colour the gallery filled the image with. Being an EXPECT, a
        // failure in the light scheme still lets the dark one run.
        EXPECT_FALSE(paint_samples::isBlank(image, scheme->surface));
        QLabel label;
        label.setPixmap(QPixmap::fromImage(image));
        // The label is in no layout that would size it, so it takes the image's size to show the
        // whole picture.
        label.resize(image.size());
        const QString path = testing::saveScreenshot(&label, name);
        EXPECT_FALSE(path.isEmpty());
    }
}

}  // namespace
}  // namespace idealoom
