#include <gtest/gtest.h>

#include <QHash>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRegion>
#include <QTest>
#include <QTransform>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/models/mind_map_edge.h"
#include "features/map_view/paint/edge_painter.h"
#include "features/map_view/paint/frame_painter.h"
#include "paint_fixture.h"

namespace idealoom {
namespace {

using paint_samples::blankImage;
using paint_samples::isBlank;

const QColor connectorBlue = QColor::fromRgb(0x20, 0x40, 0xC0);
const QColor freeRed = QColor::fromRgb(0xD0, 0x20, 0x20);

MindMapEdge edge(ArrowLinkStyle::Fields style, const QString& source = "a", const QString& target = "b") {
    return MindMapEdge({.id = "e1", .mapId = "map-1", .sheetId = "sheet-1", .sourceId = source, .targetId = target,
                        .style = ArrowLinkStyle(std::move(style))});
}

// Paints only free connectors between centres of a small table, into a 200 × 100 image.
QImage paintEdges(const QHash<QString, QPointF>& centres, const MindMapEdge& e,
                  const std::optional<QRectF>& visible = std::nullopt) {
    QImage image = blankImage(200, 100);
    QPainter painter(&image);
    const EdgePainter edges(connectorBlue, freeRed);
    edges.paint(painter, ModelList<MindMapNode>(), ModelList<MindMapEdge>{e},
                [&centres](const QString& id) { return centres.contains(id) ? &*centres.find(id) : nullptr; },
                visible);
    return image;
}

bool inked(const QImage& image, QPointF at) { return image.pixel(at.toPoint()) != QColor(Qt::white).rgba(); }

struct MissingEndCase {
    const char* name;
    QHash<QString, QPointF> centres;
    bool drawn;
};

class FreeConnectorEndsTest : public ::testing::TestWithParam<MissingEndCase> {};

TEST_P(FreeConnectorEndsTest, DrawsNothingUnlessBothEndsArePlaced) {
    const MissingEndCase& row = GetParam();
    const QImage image = paintEdges(row.centres, edge({.startArrow = ArrowType::square, .endArrow = ArrowType::circle}));
    EXPECT_EQ(!isBlank(image), row.drawn);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FreeConnectorEndsTest,
    ::testing::Values(MissingEndCase{"both_placed", {{"a", {20, 50}}, {"b", {180, 50}}}, true},
                      MissingEndCase{"target_not_placed", {{"a", {20, 50}}}, false},
                      MissingEndCase{"source_not_placed", {{"b", {180, 50}}}, false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(EdgePainterTest, CurvesOutsideTheVisibleRectangleAreSkipped) {
    const QHash<QString, QPointF> centres{{"a", {20, 50}}, {"b", {180, 50}}};
    EXPECT_TRUE(isBlank(paintEdges(centres, edge({}), QRectF(0, 70, 200, 30))));
    // The rectangle holds a stretch of the curve (at y 50) but neither head.
    EXPECT_FALSE(isBlank(paintEdges(centres, edge({}), QRectF(90, 45, 5, 10))));
    EXPECT_TRUE(isBlank(paintEdges(centres, edge({}), QRectF(90, 35, 5, 5))))
        << "heads out of view are left out";
}

TEST(EdgePainterTest, DashedConnectorLeavesGapsAlongItsLength) {
    // A level connector is straight, so distances along it are distances in x from 20.
    const QHash<QString, QPointF> centres{{"a", {20, 50}}, {"b", {120, 50}}};
    const QImage image = paintEdges(centres, edge({.width = 3.0, .dash = DashPattern::dashed, .endArrow = ArrowType::none}));
    for (qreal along : {4.0, 17.0, 30.0, 95.0})
        EXPECT_TRUE(inked(image, {20 + along, 50})) << "dash at " << along;
    for (qreal along : {10.5, 23.5, 36.5})
        EXPECT_FALSE(inked(image, {20 + along, 50})) << "gap at " << along;
}

TEST(EdgePainterTest, StyleColourAndWidthWinOverTheDefault) {
    const QHash<QString, QPointF> centres{{"a", {20, 50}}, {"b", {180, 50}}};
    const QImage image = paintEdges(centres, edge({.color = "#00AA00", .width = 5.0, .endArrow = ArrowType::none}));
    EXPECT_EQ(image.pixel(100, 50), 0xFF00AA00u);
    EXPECT_EQ(image.pixel(100, 48), 0xFF00AA00u);
    EXPECT_EQ(image.pixel(100, 51), 0xFF00AA00u);
    const QColor unstyled = paintEdges(centres, edge({.endArrow = ArrowType::none})).pixelColor(100, 50);
    EXPECT_GT(unstyled.red(), unstyled.green() + 40);
    EXPECT_EQ(unstyled.green(), unstyled.blue());
}

struct HeadCase {
    const char* name;
    ArrowType start;
    ArrowType end;
    // Away from the line: the corner of an 8 × 8 square and a chevron arm point 6 along it.
    bool sourceCorner, targetCorner, sourceChevron, targetChevron;
};

class ArrowHeadTest : public ::testing::TestWithParam<HeadCase> {};

TEST_P(ArrowHeadTest, EachEndDrawsItsOwnHead) {
    const HeadCase& row = GetParam();
    const QPointF source(40, 50), target(160, 50);
    const QImage image =
        paintEdges({{"a", source}, {"b", target}}, edge({.width = 2.0, .startArrow = row.start, .endArrow = row.end}));
    const QPointF corner(3.4, 3.4);  // inside the square, outside the disc of radius 4
    // A chevron arm 6 back from the tip, at 0.4 radians off the line: about 2.3 off it.
    const QPointF arm(6 * std::cos(0.4), 6 * std::sin(0.4));
    EXPECT_EQ(inked(image, source + corner), row.sourceCorner);
    EXPECT_EQ(inked(image, target + corner), row.targetCorner);
    EXPECT_EQ(inked(image, source + arm), row.sourceChevron);
    EXPECT_EQ(inked(image, target - arm), row.targetChevron);
    if (row.end == ArrowType::circle) {
        EXPECT_TRUE(inked(image, target + QPointF(0, 3)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Heads, ArrowHeadTest,
    ::testing::Values(HeadCase{"none", ArrowType::none, ArrowType::none, false, false, false, false},
                      HeadCase{"square_to_circle", ArrowType::square, ArrowType::circle, true, false, false, false},
                      HeadCase{"circle_to_square", ArrowType::circle, ArrowType::square, false, true, false, false},
                      HeadCase{"chevron_at_target", ArrowType::none, ArrowType::defaultArrow, false, false, false, true},
                      HeadCase{"chevrons_both_ends", ArrowType::defaultArrow, ArrowType::defaultArrow, false, false,
                               true, true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(EdgePainterTest, ParentChildConnectorRunsBetweenPlacedCentresOnly) {
    const auto nodes = layout_samples::sheet({{.id = "r"}, {.id = "c", .parent = QStringLiteral("r")},
                                              {.id = "hidden", .parent = QStringLiteral("c")}});
    const QHash<QString, QPointF> centres{{"r", {20, 20}}, {"c", {180, 80}}};
    QImage image = blankImage(200, 100);
    {
        QPainter painter(&image);
        EdgePainter(connectorBlue, freeRed)
            .paint(painter, nodes, ModelList<MindMapEdge>(),
                   [&centres](const QString& id) { return centres.contains(id) ? &*centres.find(id) : nullptr; });
    }
    // The curve leaves the parent level and reaches the child level: its middle is the midpoint.
    EXPECT_TRUE(inked(image, {100, 50}));
    EXPECT_TRUE(inked(image, {30, 20}));
    EXPECT_TRUE(inked(image, {170, 80}));
    EXPECT_FALSE(inked(image, {30, 60}));
}

// A node with thousands of children (a plain list), its connectors fanning out through the view
// and beyond it: the painter strokes only the curves that show something the others do not, and
// the fan looks as it does with every curve stroked on its own.
TEST(EdgePainterTest, AWideFanLooksAsEveryCurveStrokedOnItsOwn) {
    std::vector<layout_samples::NodeSpec> specs{{.id = "p"}};
    QHash<QString, QPointF> centres{{"p", {120, 200}}};
    constexpr int children = 4000;
    for (int i = 0; i < children; ++i) {
        const QString id = QStringLiteral("c%1").arg(i);
        specs.push_back({.id = id, .parent = QStringLiteral("p")});
        // Stacked 46 apart around the parent, with boxes of six widths: most end far off the view.
        centres.insert(id, QPointF(320 + 15 * (i % 6), 200 + 46.0 * (i - children / 2)));
    }
    const ModelList<MindMapNode> nodes = layout_samples::sheet(specs);
    const QRectF visible(0, 0, 480, 400);
    const auto centreOf = [&centres](const QString& id) {
        return centres.contains(id) ? &*centres.find(id) : nullptr;
    };
    QImage thinned = blankImage(480, 400);
    {
        QPainter painter(&thinned);
        EdgePainter(connectorBlue, freeRed)
            .paint(painter, nodes, ModelList<MindMapEdge>(), centreOf, visible);
    }
    QImage each = blankImage(480, 400);
    {
        QPainter painter(&each);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(
            QPen(connectorBlue, EdgePainter::connectorWidth, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
        for (int i = 0; i < children; ++i) {
            const QPointF from = centres.value("p");
            const QPointF to = centres.value(QStringLiteral("c%1").arg(i));
            const qreal a = 0.6 * (to.x() - from.x());
            QPainterPath curve(from);
            curve.cubicTo(QPointF(from.x() + a, from.y()), QPointF(to.x() - a, to.y()), to);
            painter.drawPath(curve);
        }
    }
    // Ink as the eye sees it: a pixel more than an eighth of the way from white to the line.
    const auto ink = [](const QImage& image, int x, int y) { return qRed(image.pixel(x, y)) < 255 - 24; };
    int inked = 0;
    int inkedInOneOnly = 0;
    double difference = 0;
    for (int y = 0; y < each.height(); ++y) {
        for (int x = 0; x < each.width(); ++x) {
            const bool a = ink(thinned, x, y);
            const bool b = ink(each, x, y);
            inked += b;
            inkedInOneOnly += a != b;
            if (a || b)
                difference += std::abs(qRed(thinned.pixel(x, y)) - qRed(each.pixel(x, y)));
        }
    }
    EXPECT_GT(inked, 20000) << "the fan fills much of the view";
    // What differs is the shade of a few edge pixels, where many curves on one another darken a
    // pixel that one of them covers in part.
    EXPECT_LT(inkedInOneOnly, inked / 200);
    EXPECT_LT(difference / inked, 2.0);
}

// A parent with 600 children in turns on its two sides, spread far taller than the images below.
struct TwoSidedFan {
    ModelList<MindMapNode> nodes;
    QHash<QString, QPointF> centres;

    TwoSidedFan() {
        std::vector<layout_samples::NodeSpec> specs{{.id = "p"}};
        centres.insert("p", {60, 150});
        for (int i = 0; i < 600; ++i) {
            const QString id = QStringLiteral("c%1").arg(i);
            specs.push_back({.id = id, .parent = QStringLiteral("p")});
            centres.insert(id, QPointF(i % 2 ? 260 + 7 * (i % 5) : -140, 150 + 3.5 * (i - 300)));
        }
        nodes = layout_samples::sheet(specs);
    }
    EdgePainter::CentreOf centreOf() const {
        return [this](const QString& id) { return centres.contains(id) ? &*centres.find(id) : nullptr; };
    }
};

int differingPixels(const QImage& a, const QImage& b) {
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) differing += a.pixel(x, y) != b.pixel(x, y);
    }
    return differing;
}

// Many wide curves of one frame are stroked in bands of the image at once: pixel for pixel what
// one pass gives, which a painter that clips (here to the whole image) still makes, under the
// transforms a canvas paints with (a widget away from its window's origin, a zoom) and within
// the region a window repaints.
struct BandedFanCase {
    std::string name;
    QTransform transform;
    QRegion repainted;  // none: the whole image
};

class BandedFanTest : public ::testing::TestWithParam<BandedFanCase> {};

TEST_P(BandedFanTest, LooksAsOnePassDoes) {
    const TwoSidedFan fan;
    const ModelList<MindMapNode>& nodes = fan.nodes;
    const EdgePainter::CentreOf centreOf = fan.centreOf();
    const auto paintFan = [&](bool clipped) {
        QImage image = blankImage(333, 301);
        image.paintEngine()->setSystemClip(GetParam().repainted);
        QPainter painter(&image);
        if (clipped)
            painter.setClipRect(image.rect());
        painter.setTransform(GetParam().transform);
        const QRectF visible = GetParam().transform.inverted().mapRect(QRectF(image.rect()));
        EdgePainter(connectorBlue, freeRed)
            .paint(painter, nodes, ModelList<MindMapEdge>(), centreOf, visible);
        return image;
    };
    const QImage banded = paintFan(false);
    const QImage onePass = paintFan(true);
    EXPECT_FALSE(isBlank(banded));
    EXPECT_EQ(differingPixels(banded, onePass), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Transforms, BandedFanTest,
    ::testing::Values(BandedFanCase{"Identity", QTransform()},
                      BandedFanCase{"ShiftedByFractions", QTransform::fromTranslate(7.5, -13.25)},
                      BandedFanCase{"ZoomedIn", QTransform(1.7, 0, 0, 1.7, -40, -90)},
                      BandedFanCase{"WithinARepaintedRegion", QTransform(),
                                    QRegion(10, 20, 200, 150) + QRegion(150, 100, 160, 190)}),
    [](const auto& row) { return row.param.name; });

// Hundreds of wide curves painted into a window's image are stroked aside: the paint leaves
// them out, and once they are done a paint of the same fan over the same pixels copies in what
// one pass draws; over other pixels beneath it strokes them anew.
class AsideFanTest : public ::testing::TestWithParam<BandedFanCase> {};

TEST_P(AsideFanTest, LeavesTheFanOutThenCopiesInWhatOnePassDraws) {
    const TwoSidedFan fan;
    const ModelList<MindMapNode>& nodes = fan.nodes;
    const EdgePainter::CentreOf centreOf = fan.centreOf();
    const QTransform& transform = GetParam().transform;
    const QRectF visible = transform.inverted().mapRect(QRectF(0, 0, 333, 301));
    EdgePainter aside(connectorBlue, freeRed);
    int readyCalls = 0;
    const auto paintFan = [&](QImage& image, const EdgePainter& edges, bool clipped) {
        image.paintEngine()->setSystemClip(GetParam().repainted);
        QPainter painter(&image);
        if (clipped)
            painter.setClipRect(image.rect());
        painter.setTransform(transform);
        edges.paint(painter, nodes, ModelList<MindMapEdge>(), centreOf, visible);
    };
    QImage onePass = blankImage(333, 301);
    paintFan(onePass, EdgePainter(connectorBlue, freeRed), true);
    ASSERT_FALSE(isBlank(onePass));

    QImage window = blankImage(333, 301);
    aside.strokeWideFansAside(&window, [&readyCalls] { ++readyCalls; });
    paintFan(window, aside, false);
    EXPECT_EQ(aside.fanAside(), EdgePainter::FanAside::pending);
    EXPECT_TRUE(isBlank(window)) << "part of the fan drawn within the paint";
    ASSERT_TRUE(QTest::qWaitFor([&] { return readyCalls > 0; }, 20'000));
    EXPECT_EQ(readyCalls, 1);

    paintFan(window, aside, false);
    EXPECT_EQ(aside.fanAside(), EdgePainter::FanAside::copied);
    EXPECT_EQ(differingPixels(window, onePass), 0);

    window.fill(QColor(0xE0, 0xE0, 0xD0));
    paintFan(window, aside, false);
    EXPECT_EQ(aside.fanAside(), EdgePainter::FanAside::pending) << "copied over other pixels";
}

INSTANTIATE_TEST_SUITE_P(Transforms, AsideFanTest,
                         ::testing::Values(BandedFanCase{"Identity", QTransform()},
                                           BandedFanCase{"ZoomedIn", QTransform(1.7, 0, 0, 1.7, -40, -90)},
                                           BandedFanCase{
                                               "WithinARepaintedRegion", QTransform(),
                                               QRegion(10, 20, 200, 150) + QRegion(150, 100, 160, 190)}),
                         [](const auto& row) { return row.param.name; });

// A fan of thousands of children, most of whose connectors miss the view or repeat another's
// stretch in it, draws just what its distinct connectors in view draw, in their order.
struct WideFanCase {
    std::string name;
    std::vector<QPointF> distinct;  // the children that draw, in order
    int children;
    // Child i of the wide fan: an index into `distinct`, or -1 for one of another parent far
    // out of view.
    int (*drawsAs)(int i);
};

class WideFanTest : public ::testing::TestWithParam<WideFanCase> {};

TEST_P(WideFanTest, DrawsWhatItsDistinctConnectorsDraw) {
    const WideFanCase& row = GetParam();
    const auto fanOf = [](const std::vector<QPointF>& at) {
        std::vector<layout_samples::NodeSpec> specs{{.id = "p"}, {.id = "far"}};
        QHash<QString, QPointF> centres{{"p", {60, 150}}, {"far", {5000, 5000}}};
        for (std::size_t i = 0; i < at.size(); ++i) {
            const QString id = QStringLiteral("c%1").arg(i);
            const bool far = at[i].x() >= 5000;
            specs.push_back({.id = id, .parent = far ? QStringLiteral("far") : QStringLiteral("p")});
            centres.insert(id, at[i]);
        }
        QImage image = blankImage(333, 301);
        QPainter painter(&image);
        EdgePainter(connectorBlue, freeRed)
            .paint(
                painter, layout_samples::sheet(specs), ModelList<MindMapEdge>(),
                [&centres](const QString& id) { return centres.contains(id) ? &*centres.find(id) : nullptr; },
                QRectF(image.rect()));
        return image;
    };
    std::vector<QPointF> wide;
    for (int i = 0; i < row.children; ++i) {
        const int as = row.drawsAs(i);
        wide.push_back(as < 0 ? QPointF(5100, 5000 + i) : row.distinct[std::size_t(as)]);
    }
    const QImage fan = fanOf(wide);
    const QImage expected = fanOf(row.distinct);
    EXPECT_FALSE(isBlank(expected));
    EXPECT_EQ(differingPixels(fan, expected), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Fans, WideFanTest,
    ::testing::Values(
        WideFanCase{"OneInViewFirst", {{260, 190}}, 9000, [](int i) { return i == 0 ? 0 : -1; }},
        WideFanCase{"OneInViewMidway", {{260, 190}}, 9000, [](int i) { return i == 4500 ? 0 : -1; }},
        WideFanCase{"OneInViewLast", {{260, 190}}, 9000, [](int i) { return i == 8999 ? 0 : -1; }},
        WideFanCase{"BothSidesInTurns", {{260, 200}, {-140, 100}}, 9000, [](int i) { return i % 2; }},
        WideFanCase{"ThreeInTurnsThenFarOnes",
                    {{260, 200}, {-140, 100}, {300, 20}},
                    9000,
                    [](int i) { return i < 6000 ? i % 3 : -1; }}),
    [](const auto& row) { return row.param.name; });

// Zoomed out, a connector thinner than a pixel: mixed with a known backdrop beforehand (the
// quick opaque line) it shows the colour that blending the fainter line over that backdrop gives.
TEST(EdgePainterTest, AThinLineMixedWithItsBackdropLooksAsTheBlendedLine) {
    const auto nodes = layout_samples::sheet({{.id = "r"}, {.id = "c", .parent = QStringLiteral("r")}});
    const QHash<QString, QPointF> centres{{"r", {20, 40}}, {"c", {600, 40}}};
    const QColor backdrop = QColor::fromRgb(0xF4, 0xF1, 0xE8);
    const auto drawn = [&](const EdgePainter& edges) {
        QImage image = blankImage(200, 100, backdrop);
        QPainter painter(&image);
        painter.scale(0.3, 0.3);
        edges.paint(painter, nodes, ModelList<MindMapEdge>(), [&centres](const QString& id) {
            return centres.contains(id) ? &*centres.find(id) : nullptr;
        });
        return image;
    };
    const QImage blended = drawn(EdgePainter(connectorBlue, freeRed));
    const QImage mixed = drawn(EdgePainter(connectorBlue, freeRed, backdrop));
    int inkedPixels = 0;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 200; ++x) {
            const QColor a = blended.pixelColor(x, y);
            const QColor b = mixed.pixelColor(x, y);
            inkedPixels += a != backdrop;
            ASSERT_LE(std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                std::abs(a.blue() - b.blue())}),
                      2)
                << x << ", " << y;
        }
    }
    EXPECT_GT(inkedPixels, 150) << "the line crosses the image";
}

// Zoomed out so far that a dash pattern repeats within a pixel and a half, a dashed connector is
// drawn as a whole line as much fainter as its gaps leave uninked; nearer, its gaps show.
struct BlurredDashCase {
    std::string name;
    DashPattern dash;
    double scale;
    bool gapsShow;
    double share;  // of the solid line's ink, when drawn whole
};

class BlurredDashTest : public ::testing::TestWithParam<BlurredDashCase> {};

TEST_P(BlurredDashTest, AnUnresolvedPatternIsAFainterWholeLine) {
    const BlurredDashCase& row = GetParam();
    const QHash<QString, QPointF> centres{{"a", {0, 40}}, {"b", {800 / row.scale, 40}}};
    // The red channel stays full on white; green tells how much ink a pixel took.
    const auto inkAlong = [&](DashPattern dash) {
        QImage image = blankImage(200, 100);
        QPainter painter(&image);
        painter.scale(row.scale, row.scale);
        EdgePainter(connectorBlue, freeRed, Qt::white)
            .paint(painter, ModelList<MindMapNode>(), ModelList<MindMapEdge>{edge({.dash = dash})},
                   [&centres](const QString& id) {
                       return centres.contains(id) ? &*centres.find(id) : nullptr;
                   });
        std::vector<int> ink;
        for (int x = 20; x < 180; ++x) {
            int most = 0;
            for (int y = 0; y < 100; ++y) most = std::max(most, 255 - qGreen(image.pixel(x, y)));
            ink.push_back(most);
        }
        return ink;
    };
    const std::vector<int> solid = inkAlong(DashPattern::solid);
    const std::vector<int> dashed = inkAlong(row.dash);
    const int gaps = int(std::count(dashed.begin(), dashed.end(), 0));
    if (row.gapsShow) {
        EXPECT_GT(gaps, 10);
        return;
    }
    EXPECT_EQ(gaps, 0);
    for (std::size_t i = 0; i < solid.size(); ++i)
        ASSERT_NEAR(dashed[i], solid[i] * row.share, 3) << "column " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, BlurredDashTest,
    ::testing::Values(BlurredDashCase{"DottedFarOut", DashPattern::dotted, 0.2, false, 2.0 / 6},
                      BlurredDashCase{"CloseDotsFarOut", DashPattern::closeDots, 0.3, false, 0.5},
                      BlurredDashCase{"DashedFarOut", DashPattern::dashed, 0.1, false, 8.0 / 13},
                      BlurredDashCase{"DashedNearer", DashPattern::dashed, 0.5, true, 1},
                      BlurredDashCase{"DottedAtNaturalSize", DashPattern::dotted, 1.0, true, 1}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

TEST(EdgePainterTest, WithIndexedCentresOnlyTheListedConnectorsAreDrawn) {
    const auto nodes = layout_samples::sheet({{.id = "r"},
                                              {.id = "up", .parent = QStringLiteral("r")},
                                              {.id = "down", .parent = QStringLiteral("r")}});
    const std::vector<QPointF> centreAt{{20, 50}, {180, 10}, {180, 90}};
    const std::vector<char> placedAt{1, 1, 1};
    const std::vector<int> parentAt{-1, 0, 0};
    const auto paintListed = [&](const std::vector<int>& children) {
        QImage image = blankImage(200, 100);
        QPainter painter(&image);
        EdgePainter(connectorBlue, freeRed)
            .paint(
                painter, nodes, ModelList<MindMapEdge>(), {centreAt, placedAt, parentAt, children},
                [](const QString&) -> const QPointF* { return nullptr; }, std::nullopt);
        return image;
    };
    const QImage both = paintListed({1, 2});
    EXPECT_TRUE(inked(both, {170, 10}));
    EXPECT_TRUE(inked(both, {170, 90}));
    const QImage onlyDown = paintListed({2});
    EXPECT_FALSE(inked(onlyDown, {170, 10}));
    EXPECT_TRUE(inked(onlyDown, {170, 90}));
    EXPECT_TRUE(isBlank(paintListed({0}))) << "the root has no connector";
}

// Free connectors between the nodes at `centres` and the frames at `frames`, into a 200 × 100 image.
QImage paintWithFrames(const QHash<QString, QPointF>& centres, const QHash<QString, QRectF>& frames, const MindMapEdge& e) {
    QImage image = blankImage(200, 100);
    QPainter painter(&image);
    EdgePainter(connectorBlue, freeRed)
        .paint(
            painter, ModelList<MindMapNode>(), ModelList<MindMapEdge>{e},
            [&centres](const QString& id) { return centres.contains(id) ? &*centres.find(id) : nullptr; }, std::nullopt,
            [&frames](const QString& id) { return frames.contains(id) ? &*frames.find(id) : nullptr; });
    return image;
}

struct FrameEndCase {
    const char* name;
    QString source, target;
    std::vector<QPointF> inked, clear;
};

void PrintTo(const FrameEndCase& c, std::ostream* os) { *os << c.name; }

class FrameEndTest : public ::testing::TestWithParam<FrameEndCase> {};

// Node "a" at (20, 50), node "b" at (180, 50), frame "f" around (90 … 150, 20 … 80), frame "g"
// around (160 … 190, 30 … 70): a level line meets the frame's side at y 50.
TEST_P(FrameEndTest, AConnectorToAFrameEndsOnItsOutline) {
    const FrameEndCase& c = GetParam();
    const QImage image = paintWithFrames({{"a", {20, 50}}, {"b", {180, 50}}},
                                         {{"f", QRectF(90, 20, 60, 60)}, {"g", QRectF(160, 30, 30, 40)}},
                                         edge({.width = 3.0, .endArrow = ArrowType::circle}, c.source, c.target));
    for (const QPointF& at : c.inked)
        EXPECT_TRUE(inked(image, at)) << at.x() << ", " << at.y();
    for (const QPointF& at : c.clear)
        EXPECT_FALSE(inked(image, at)) << at.x() << ", " << at.y();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FrameEndTest,
    ::testing::Values(
        // The disc of the end arrow sits on the frame's left side, nothing runs on inside it.
        FrameEndCase{"node_to_frame", "a", "f", {{50, 50}, {88, 50}, {90, 53}}, {{100, 50}, {120, 50}}},
        FrameEndCase{"frame_to_node", "f", "b", {{160, 50}, {151, 50}, {180, 53}}, {{140, 50}, {120, 50}}},
        FrameEndCase{"frame_to_frame", "f", "g", {{155, 50}, {160, 53}}, {{120, 50}, {175, 50}}},
        FrameEndCase{"frame_that_is_not_drawn", "a", "nowhere", {}, {{50, 50}, {88, 50}}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(FrameOutlineTest, SurroundsThePlacedBoxesOfItsNodesAndSkipsFramesWithoutAny) {
    const QHash<QString, QRectF> boxes{{"a", QRectF(100, 100, 40, 20)}, {"b", QRectF(90, 130, 80, 30)}};
    const auto boxOf = [&boxes](const QString& id) -> std::optional<QRectF> {
        return boxes.contains(id) ? std::optional<QRectF>(boxes[id]) : std::nullopt;
    };
    const ModelList<Boundary> frames{
        Boundary({.id = "f1", .nodeIds = {"a", "hidden", "b"}, .title = QStringLiteral("Phase one")}),
        Boundary({.id = "f2", .nodeIds = {"hidden"}}), Boundary({.id = "f3"})};
    const std::vector<FrameOutline> outlines = frameOutlines(frames, boxOf);
    ASSERT_EQ(outlines.size(), 1u);
    EXPECT_EQ(outlines[0].id, "f1");
    EXPECT_EQ(outlines[0].rect, QRectF(90 - frameMargin, 100 - frameMargin, 80 + 2 * frameMargin, 60 + 2 * frameMargin));
    EXPECT_EQ(outlines[0].title, QStringLiteral("Phase one"));
}

struct OutlinePointCase {
    const char* name;
    QPointF toward;
    QPointF expected;
};

void PrintTo(const OutlinePointCase& c, std::ostream* os) { *os << c.name; }

class OutlinePointTest : public ::testing::TestWithParam<OutlinePointCase> {};

// The outline (0 … 100, 0 … 40) with its centre at (50, 20).
TEST_P(OutlinePointTest, IsWhereTheLineTowardsThePointLeavesTheOutline) {
    const QPointF at = pointOnOutline(QRectF(0, 0, 100, 40), GetParam().toward);
    EXPECT_NEAR(at.x(), GetParam().expected.x(), 1e-9);
    EXPECT_NEAR(at.y(), GetParam().expected.y(), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Directions, OutlinePointTest,
    ::testing::Values(OutlinePointCase{"left", {-200, 20}, {0, 20}}, OutlinePointCase{"below", {50, 300}, {50, 40}},
                      OutlinePointCase{"corner", {150, 60}, {100, 40}}, OutlinePointCase{"steep", {60, -80}, {52, 0}},
                      OutlinePointCase{"inside", {75, 20}, {100, 20}}, OutlinePointCase{"centre", {50, 20}, {50, 0}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
