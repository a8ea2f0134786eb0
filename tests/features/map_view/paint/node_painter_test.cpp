/*
 * Paints boxes into images and judges the result by its pixels, with white standing for untouched
 * canvas. A test first computes the NodeBoxLayout, then gives node, box and flags to a
 * NodePainter, and uses the same layout to find the pixels to look at. The first tests go mostly
 * through paintOne and look at icons, chips, shapes and the painted extent. The later ones paint
 * one scene with the picture cache on and off and compare the two images, allowing a colour
 * channel to differ by at most 4.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <cmath>
#include <vector>

#include "core/models/cloud_style.h"
#include "document/layout/node_box_layout.h"
#include "features/map_view/canvas/viewport.h"
#include "features/map_view/paint/node_decoration.h"
#include "features/map_view/paint/node_painter.h"
#include "paint_fixture.h"

namespace idealoom {
namespace {

using paint_samples::blankImage;
using paint_samples::lightScheme;

// Where paintOne puts the box's top-left corner. Layout rectangles are relative to the box, so
// they have to be moved by this before pixels are read; the 40 also leaves room for a glow or
// cloud on the left and top.
constexpr QPointF origin(40, 40);

// The layout travels with the image because the tests need it to know where each part was painted.
struct Painted {
    NodeBoxLayout box;
    QImage image;
};

// Lays out and paints one node at natural size. The root and AI flags go into the layout as well
// as the painter, so the box is measured for what is then drawn in it. Callers with a larger box
// pass a larger size, as anything past the image's edge is cut off.
Painted paintOne(const MindMapNode& node, const NodePaintFlags& flags = {}, QSize size = QSize(320, 160)) {
    Painted out{NodeBoxLayout::compute(node, flags.isRoot, QApplication::font(), flags.aiFlag), blankImage(size.width(), size.height())};
    QPainter painter(&out.image);
    painter.setRenderHint(QPainter::Antialiasing);
    NodePainter(lightScheme()).paintNode(painter, node, out.box, origin, flags);
    return out;
}

// The point is rounded to the nearest pixel and has to lie inside the image. The match is exact,
// so even a faint antialiased tint counts as painted.
bool isWhite(const QImage& image, QPointF at) { return image.pixel(at.toPoint()) == QColor(Qt::white).rgba(); }

// True when every pixel of `area` has one colour.
bool isUniform(const QImage& image, const QRect& area) {
    // The area has to lie inside the image, because this pixel is read before the loops check any
    // bounds. An empty area counts as uniform.
    const QRgb first = image.pixel(area.topLeft());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixel(x, y) != first)
                return false;
        }
    }
    return true;
}

// Finds an icon's slot in the image. Slots are iconSize wide with 2 between them, so at a size of
// 16 the slot with index 4 would start 4 * 18 = 72 into the row. The index may go past the icons
// shown, which lets a test look at the place where a further one would be. The result is widened
// to whole pixels.
QRect slotOnImage(const NodeBoxLayout& box, int index) {
    const QRectF slot(origin.x() + box.iconRow.left() + index * (box.iconSize + 2), origin.y() + box.iconRow.top(),
                      box.iconSize, box.iconSize);
    return slot.toAlignedRect();
}

TEST(NodePainterTest, SevenIconsShowFive) {
    const auto painted = paintOne(paint_samples::node([](auto& f) {
        f.text = "A";
        f.icons = {"star", "flag", "idea", "help", "stop", "coffee", "warning"};
    }));
    // The next checks look at slots 4 and 5, which are the last one shown and the first one left
    // out only if the count is 5.
    ASSERT_EQ(painted.box.iconCount, 5);
    EXPECT_FALSE(isUniform(painted.image, slotOnImage(painted.box, 4)));
    // The sixth slot may run past the box, so it is cut to the box and kept 2 pixels short of its
    // right edge. Otherwise the border or the canvas behind would make the area look painted.
    EXPECT_TRUE(isUniform(painted.image, slotOnImage(painted.box, 5).intersected(
                                             QRectF(origin, painted.box.size).toAlignedRect().adjusted(0, 0, -2, 0))));
}

TEST(NodePainterTest, PriorityIconShowsItsDigitAndUnknownNamesAnEmptyCircle) {
    // Paints a whole box for one icon name and cuts out the first slot. The boxes differ in
    // nothing but that name, so a difference between two cuts comes from the icon.
    const auto iconImage = [](const QString& name) {
        const auto painted = paintOne(paint_samples::node([&](auto& f) { f.icons = {name}; }));
        return painted.image.copy(slotOnImage(painted.box, 0));
    };
    const QImage seven = iconImage("priority_7");
    const QImage unknown = iconImage("no_such_icon");
    EXPECT_EQ(unknown, iconImage("priority_"));  // the bare circle, nothing on it
    EXPECT_NE(seven, unknown);
    // Telling 7 from 8 shows that the digit itself is drawn, not just some mark common to all
    // priorities.
    EXPECT_NE(seven, iconImage("priority_8"));
}

TEST(NodePainterTest, FiveTagsShowThreeChipsAndACount) {
    const auto painted = paintOne(paint_samples::node([](auto& f) { f.tags = {"a", "b", "c", "d", "e"}; }));
    std::vector<QString> labels;
    for (const auto& chip : painted.box.chips)
        labels.push_back(chip.label.text);
    // Three tags keep their names and the last chip counts the rest: 5 - 3 = 2.
    EXPECT_EQ(labels, (std::vector<QString>{"a", "b", "c", "+2"}));
    const QRgb chipFill = lightScheme().surfaceContainerHigh.rgba();
    // The fill is sampled 2 in from the chip's right edge at mid height, a spot clear of both the
    // label and the rounded corners.
    for (const auto& chip : painted.box.chips)
        EXPECT_EQ(painted.image.pixel((chip.rect.translated(origin).topRight() + QPointF(-2, chip.rect.height() / 2)).toPoint()),
                  chipFill);
}

struct ShapeCase {
    const char* name;
    NodeShape shape;
    bool isRoot;
    bool leftMiddleFilled;  // 3 in from the left edge, at mid height
    bool topLeftFilled;     // 1 in from the top-left corner
};

class NodeShapePaintTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(NodeShapePaintTest, OutlineFollowsShape) {
    const ShapeCase& row = GetParam();
    // The role is given twice, to the node and to the flags, and the two have to agree.
    const auto painted = paintOne(paint_samples::node(
                                      [&](auto& f) {
                                          f.text = "A rather wide oval";
                                          f.style = paint_samples::style({.shape = row.shape});
                                      },
                                      row.isRoot),
                                  {.isRoot = row.isRoot});
    const QRectF box(origin, painted.box.size);
    // The text has to make the box clearly wider than high, since the expectations in the table
    // are meant for wide boxes.
    ASSERT_GT(box.width(), box.height() * 2);
    EXPECT_EQ(!isWhite(painted.image, {box.left() + 3, box.center().y()}), row.leftMiddleFilled);
    // This pixel spans 1 to 2 from both edges. With the radius of 6 that nodeOutline gives a fork,
    // its inner corner is 4 * 1.41 = 5.7 from the arc's centre, so it gets some ink. With a
    // bubble's 20 it is 18 * 1.41 = 25.5 away and stays white.
    EXPECT_EQ(!isWhite(painted.image, box.topLeft() + QPointF(1, 1)), row.topLeftFilled);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, NodeShapePaintTest,
    ::testing::Values(ShapeCase{"fork_is_a_box", NodeShape::fork, false, true, true},
                      ShapeCase{"oval_node_is_an_ellipse", NodeShape::oval, false, true, false},
                      ShapeCase{"oval_root_is_a_pill", NodeShape::oval, true, true, false},
                      ShapeCase{"bubble_rounds_corners", NodeShape::bubble, false, true, false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct OvalCase {
    const char* name;
    bool isRoot;
    QString text;
    bool icons;
};

class OvalContentPaintTest : public ::testing::TestWithParam<OvalCase> {};

// The oval's fill covers everything the box holds: the corners of the text and of the icon row
// lie on the fill, not on the canvas behind it.
TEST_P(OvalContentPaintTest, FillEnclosesTextAndIcons) {
    const OvalCase& row = GetParam();
    const MindMapNode node = paint_samples::node(
        [&](auto& f) {
            f.text = row.text;
            f.noteHtml = "<p>n</p>";
            if (row.icons)
                f.icons = {"star", "flag", "idea"};
            f.style = paint_samples::style({.shape = NodeShape::oval});
        },
        row.isRoot);
    // The root with many lines grows tall, so the image is larger than paintOne's default.
    const auto painted = paintOne(node, {.isRoot = row.isRoot}, QSize(560, 560));
    // Each node here has a note, so the badge area is checked in every row; the icon row joins
    // only where there are icons.
    std::vector<QRectF> content{painted.box.textRect, painted.box.badgeRect};
    if (row.icons)
        content.push_back(painted.box.iconRow);
    for (const QRectF& part : content) {
        const QRectF r = part.translated(origin);
        // Right and bottom edges are one past the last pixel: a part from 50 to 80 covers pixels
        // 50 to 79. Stepping back by 1 keeps the probes on the content itself.
        for (const QPointF corner : {r.topLeft(), r.topRight() - QPointF(1, 0),
                                     r.bottomLeft() - QPointF(0, 1), r.bottomRight() - QPointF(1, 1)}) {
            EXPECT_FALSE(isWhite(painted.image, corner))
                << corner.x() << "," << corner.y() << " outside the oval of " << painted.box.size.width()
                << "x" << painted.box.size.height();
        }
    }
}

// The texts run from one word to many lines, because the room an oval needs around its content
// changes with the content's proportions. The icon row adds corners of its own at a different
// height.
INSTANTIATE_TEST_SUITE_P(
    Ovals, OvalContentPaintTest,
    ::testing::Values(OvalCase{"node_one_word", false, "Oval", false},
                      OvalCase{"node_wide_line", false, "A rather wide oval", true},
                      OvalCase{"node_four_lines", false,
                               "An oval node whose text wraps onto four lines of the box at the most", false},
                      OvalCase{"root_one_line", true, "Oval root", true},
                      OvalCase{"root_many_lines", true,
                               "An oval root whose text goes on and on, line after line, since a root shows "
                               "every line of its text however long it gets in the end",
                               false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct ExtentCase {
    const char* name;
    NodePaintFlags flags;
    bool cloud;
};

class NodePaintedExtentPaintTest : public ::testing::TestWithParam<ExtentCase> {};

// Every painted pixel lies inside the extent that dirty regions and culling rely on.
TEST_P(NodePaintedExtentPaintTest, PaintingStaysInsideItsExtent) {
    const ExtentCase& row = GetParam();
    // The node carries each kind of content at once, so a part that strays from the box has a
    // chance to show.
    const MindMapNode node = paint_samples::node([&](auto& f) {
        f.text = "Everything at once";
        f.noteHtml = "<p>n</p>";
        f.link = "https://example.org";
        f.icons = {"star", "priority_2"};
        f.tags = {"alpha", "beta", "gamma", "delta"};
        f.detailHtml = "<p>A detail line that goes on for long enough to wrap onto a second line and more</p>";
        // The node's cloud and the flag passed to nodePaintedExtent come from the same field, so
        // the extent is asked about what is really painted.
        if (row.cloud)
            f.cloud = CloudStyle();
    });
    const auto painted = paintOne(node, row.flags);
    // One pixel of slack: antialiased curves may touch the pixel their edge lies on.
    const QRect extent =
        nodePaintedExtent(painted.box, row.flags, row.cloud).translated(origin).toAlignedRect().adjusted(-1, -1, 1, 1);
    // The image has to be larger than the extent. Otherwise ink outside it would be cut off by the
    // image's edge and never be seen.
    ASSERT_TRUE(painted.image.rect().contains(extent.adjusted(-2, -2, 2, 2)));
    int inside = 0;
    for (int y = 0; y < painted.image.height(); ++y) {
        for (int x = 0; x < painted.image.width(); ++x) {
            if (painted.image.pixel(x, y) == QColor(Qt::white).rgba())
                continue;
            // Stops at the first stray pixel; going on could report thousands of them.
            ASSERT_TRUE(extent.contains(x, y)) << "ink at " << x << "," << y;
            ++inside;
        }
    }
    // Guards against an image left blank, which would pass the loop without proving anything.
    EXPECT_GT(inside, 0);
}

INSTANTIATE_TEST_SUITE_P(Flags, NodePaintedExtentPaintTest,
                         ::testing::Values(ExtentCase{"plain", {}, false}, ExtentCase{"selected", {.selected = true}, false},
                                           ExtentCase{"current_result", {.currentResult = true}, false},
                                           ExtentCase{"drop_target_with_ai", {.dropTarget = true, .aiFlag = true}, false},
                                           ExtentCase{"cloud", {}, true},
                                           ExtentCase{"search_hit_cloud", {.searchHit = true}, true}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(NodePainterTest, EmptyTextPaintsTheUntitledPlaceholder) {
    const auto painted = paintOne(paint_samples::node([](auto& f) { f.text = ""; }));
    EXPECT_EQ(painted.box.text.text, QStringLiteral("(untitled)"));
    // More than one colour in the text area means that glyphs were really drawn, not just laid
    // out.
    EXPECT_FALSE(isUniform(painted.image, painted.box.textRect.translated(origin).toAlignedRect()));
}

// Zoomed far out the box keeps its fill while parts under a device pixel are left out.
TEST(NodePainterTest, FarOutTheBoxStillShowsItsFill) {
    const MindMapNode node = paint_samples::node([](auto& f) { f.text = "Seen from afar"; f.icons = {"star"}; });
    const NodeBoxLayout box = NodeBoxLayout::compute(node, false, QApplication::font(), false);
    QImage image = blankImage(40, 40);
    {
        // The inner scope ends the painter before the image is read.
        QPainter painter(&image);
        // At 0.05 the corner at 100 lands on pixel 5, and a box 40 high is only 2 pixels high.
        painter.scale(0.05, 0.05);
        NodePainter(lightScheme()).paintNode(painter, node, box, QPointF(100, 100), {});
    }
    // Pixel (6, 5) covers 120 to 140 across and 100 to 120 down in the scene, which is inside the
    // box. Pixel (30, 30) starts at 600 and lies far outside it.
    EXPECT_NE(image.pixel(6, 5), QColor(Qt::white).rgba());
    EXPECT_EQ(image.pixel(30, 30), QColor(Qt::white).rgba());
}

struct CacheCase {
    const char* name;
    qreal scale;
    NodePaintFlags flags;
};

class NodePictureCacheTest : public ::testing::TestWithParam<CacheCase> {};

// A box copied from its kept picture looks as the box painted afresh, first time and again.
TEST_P(NodePictureCacheTest, CopiedBoxMatchesFreshlyPaintedBox) {
    const CacheCase& row = GetParam();
    const MindMapNode node = paint_samples::node([](auto& f) {
        f.text = "Kept as a picture";
        f.icons = {"star"};
        f.tags = {"alpha"};
        f.noteHtml = "";
        f.cloud = CloudStyle();
    });
    const NodeBoxLayout box = NodeBoxLayout::compute(node, false, QApplication::font(), false);
    // This painter lives through both passes, so the second one can use the picture kept from the
    // first. Creating it inside render would lose that.
    NodePainter cached(lightScheme());
    NodePainter fresh(lightScheme());
    fresh.setPictureCacheEnabled(false);
    const auto render = [&](const NodePainter& painter) {
        QImage image = blankImage(640, 240);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(row.scale, row.scale);
        // Dividing by the scale puts the corner on device pixel (60, 40) at each scale: at 2 the
        // scene point is (30, 20), at 0.5 it is (120, 80).
        painter.paintNode(p, node, box, QPointF(60, 40) / row.scale, row.flags);
        return image;
    };
    const QImage expected = render(fresh);
    for (int pass = 0; pass < 2; ++pass) {
        const QImage got = render(cached);
        // The largest difference found in any one colour channel. A single bad pixel is enough to
        // fail, where an average would hide it.
        int worst = 0;
        for (int y = 0; y < got.height(); ++y) {
            for (int x = 0; x < got.width(); ++x) {
                const QRgb a = got.pixel(x, y), b = expected.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b))});
            }
        }
        EXPECT_LE(worst, 4) << "pass " << pass;
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, NodePictureCacheTest,
                         ::testing::Values(CacheCase{"plain_at_1", 1.0, {}},
                                           CacheCase{"selected_at_2", 2.0, {.selected = true}},
                                           CacheCase{"search_hit_at_half", 0.5, {.searchHit = true}}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The scale a number of Control+wheel notches up from the natural size reaches.
qreal notchesIn(int notches) {
    return zoomedByNotches(ViewTransform(), QPointF(), notches).scale();
}

// Scale and ratio multiply to device pixels per scene unit: 1.5 at ratio 2 gives 3.
struct DeviceCase {
    const char* name;
    qreal scale;
    qreal ratio;  // device pixels per logical pixel, as on a high-density screen
    NodePaintFlags flags;
};

class NodePictureOnDeviceTest : public ::testing::TestWithParam<DeviceCase> {};

// At any zoom the canvas reaches and on any device pixel ratio, a box copied from its picture
// covers the device pixels the box painted afresh covers, with the same colours. The corner sits
// on a whole device pixel (where the cache puts it) and on whole scene units, so both paintings
// start from the same exact point.
TEST_P(NodePictureOnDeviceTest, CopiedBoxMatchesFreshlyPaintedBox) {
    const DeviceCase& row = GetParam();
    const MindMapNode node = paint_samples::node([](auto& f) {
        f.text = "A long text that wraps over a few lines in a wide box with a cloud around it";
        f.icons = {"star", "flag"};
        f.tags = {"alpha", "beta"};
        f.noteHtml = "<p>n</p>";
        f.cloud = CloudStyle();
    });
    const NodeBoxLayout box = NodeBoxLayout::compute(node, false, QApplication::font(), false);
    const QPoint corner(60, 42);  // whole logical pixels at ratios 1, 1.5 and 2
    // The last argument is true because the node has a cloud; the image has to be sized for that
    // too.
    const QRectF extent = nodePaintedExtent(box, row.flags, true);
    const qreal device = row.scale * row.ratio;
    // The far side of the extent is scaled to device pixels and gets 40 to spare, so a picture
    // copied too large would still leave its mark inside the image.
    const QSize size(corner.x() + int(std::ceil(extent.right() * device)) + 40,
                     corner.y() + int(std::ceil(extent.bottom() * device)) + 40);
    // Makes sure that the glow or cloud on the left stays inside the image: selected at 3 it
    // reaches 12 * 3 = 36 back from 60, to pixel 24.
    ASSERT_GE(std::floor(extent.left() * device) + corner.x(), 1);
    const auto render = [&](bool cache) {
        // A new painter for each call, so the cached run has to make its picture at this very
        // scale and ratio.
        NodePainter painter(lightScheme());
        painter.setPictureCacheEnabled(cache);
        QImage image = blankImage(size.width(), size.height());
        // From here QPainter multiplies logical coordinates by the ratio, which is why the corner
        // is divided by it below: at 1.5 the point (40, 28) lands on device pixel (60, 42).
        image.setDevicePixelRatio(row.ratio);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(QPointF(corner) / row.ratio);
        p.scale(row.scale, row.scale);
        painter.paintNode(p, node, box, QPointF(0, 0), row.flags);
        // The painter has to finish before the ratio is put back to 1. After that the image is
        // handled in plain device pixels.
        p.end();
        image.setDevicePixelRatio(1);
        return image;
    };
    const QImage expected = render(false);
    // The box reaches as far as its scale says, so a picture of another size would show.
    const QRect boxOnDevice = QRectF(QPointF(corner), box.size * device).toAlignedRect();
    ASSERT_TRUE(expected.rect().contains(boxOnDevice));
    // Makes sure that the reference shows a box at all; two blank images would match as well.
    EXPECT_NE(expected.pixel(boxOnDevice.center()), QColor(Qt::white).rgba());
    const QImage got = render(true);
    int worst = 0;
    QPoint worstAt;
    for (int y = 0; y < got.height(); ++y) {
        for (int x = 0; x < got.width(); ++x) {
            const QRgb a = got.pixel(x, y), b = expected.pixel(x, y);
            const int off = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                      std::abs(qBlue(a) - qBlue(b))});
            // Keeps the first of equally bad pixels, so the message points to the place where the
            // trouble starts.
            if (off > worst) {
                worst = off;
                worstAt = QPoint(x, y);
            }
        }
    }
    EXPECT_LE(worst, 4) << "at " << worstAt.x() << "," << worstAt.y() << " of " << size.width() << "x"
                        << size.height();
}

// Some rows reach the same device scale by different ways: 3 at ratio 1 and 1.5 at ratio 2 both
// give 3, while 0.5 at ratio 2 gives 1 like the natural size. A cache that minds only one of the
// two factors would fail in one of them.
INSTANTIATE_TEST_SUITE_P(
    ScalesAndRatios, NodePictureOnDeviceTest,
    ::testing::Values(DeviceCase{"natural_size", 1.0, 1.0, {}},
                      DeviceCase{"three_times", 3.0, 1.0, {.selected = true}},
                      DeviceCase{"one_and_a_half", 1.5, 1.0, {.searchHit = true}},
                      DeviceCase{"one_notch_in", notchesIn(1), 1.0, {}},
                      DeviceCase{"four_notches_in", notchesIn(4), 1.0, {.currentResult = true}},
                      DeviceCase{"seven_notches_in", notchesIn(7), 1.0, {}},
                      DeviceCase{"natural_size_at_ratio_2", 1.0, 2.0, {}},
                      DeviceCase{"one_and_a_half_at_ratio_2", 1.5, 2.0, {.selected = true}},
                      DeviceCase{"natural_size_at_ratio_1_5", 1.0, 1.5, {.searchHit = true}},
                      DeviceCase{"four_notches_in_at_ratio_1_5", notchesIn(4), 1.5, {}},
                      DeviceCase{"half_at_ratio_2", 0.5, 2.0, {}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// New pictures of one batch share a scratch image: a small box drawn after a large one shows
// nothing of it, and a box too large for the scratch is drawn as well.
TEST(NodePictureCacheTest, ABatchOfNewPicturesShowsEachBoxAsPaintedAfresh) {
    const MindMapNode large = paint_samples::node([](auto& f) {
        f.text = "A long text that wraps over a few lines in a wide box with a cloud around it";
        f.icons = {"star", "flag"};
        f.tags = {"alpha", "beta"};
        f.cloud = CloudStyle();
    });
    const MindMapNode small = paint_samples::node([](auto& f) { f.text = "x"; });
    const NodeBoxLayout largeBox = NodeBoxLayout::compute(large, false, QApplication::font(), false);
    const NodeBoxLayout smallBox = NodeBoxLayout::compute(small, false, QApplication::font(), false);
    // Corners are multiples of 12 device pixels, whole scene units or halves at every scale here:
    // painted afresh from a corner such as 20 / 3, text comes out with single glyphs a pixel over.
    for (const qreal scale : {1.0, 1.5, 2.0, 3.0, 4.0}) {
        // Each large box is followed by a small one, so leftovers of the large one would show
        // around the small. Both nodes appear twice with different flags, and the pictures must
        // not be mixed up. The items hold pointers, so nodes and boxes have to outlive the call.
        const std::vector<NodePaintItem> items{
            {&large, &largeBox, QPointF(24, 24) / scale, {.selected = true}},
            {&small, &smallBox, QPointF(48, 264) / scale, {}},
            {&large, &largeBox, QPointF(300, 300) / scale, {}},
            {&small, &smallBox, QPointF(204, 48) / scale, {.searchHit = true}},
        };
        const auto render = [&](bool cache) {
            // Built anew for each run, so no picture is left from the previous scale and the whole
            // batch has to be made.
            NodePainter painter(lightScheme());
            painter.setPictureCacheEnabled(cache);
            QImage image = blankImage(1300, 760);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(scale, scale);
            // All items go in with one call, which is what makes them a batch; painting them one
            // by one would not test the shared scratch image.
            painter.paintNodes(p, items);
            return image;
        };
        const QImage expected = render(false);
        const QImage got = render(true);
        int worst = 0;
        for (int y = 0; y < got.height(); ++y) {
            for (int x = 0; x < got.width(); ++x) {
                const QRgb a = got.pixel(x, y), b = expected.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b))});
            }
        }
        // Checked once per scale without stopping, so one run reports each scale that fails.
        EXPECT_LE(worst, 4) << "scale " << scale;
    }
}

}  // namespace
}  // namespace idealoom
