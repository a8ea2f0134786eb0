/*
 * Checks the card that shows a node's full detail when the pointer rests on it. Two pure functions
 * are tested by tables: one decides whether the short preview cuts the text, the other where the
 * card goes. The remaining tests drive a real DetailHoverRegion with made-up enter and leave
 * events: entering starts a wait, the end of the wait shows the card, and leaving, a press or the
 * region's deletion ends it. Tests that must see no card move a manual clock, while those that
 * need one wait in real time.
 */
#include "features/editor/detail_hover_card.h"

#include <gtest/gtest.h>
#include <QEnterEvent>
#include <QLabel>
#include <QTextLayout>

#include "document/layout/node_text_block.h"
#include "platform/async/clock_timer.h"
#include "platform/ui/floating_layer.h"
#include "widgets/dialog_chrome_window_fixture.h"
#include "widgets/rich_content_view.h"

namespace idealoom {
namespace {

// Long enough to be cut in the preview, which a region requires before it starts waiting, and with
// a formula for the screenshots.
const QString longDetail = QStringLiteral(
    "<p>The launch happens in two stages: first the <b>private beta</b> for the partners who signed up in "
    "spring, then the public release once the feedback of the beta is in and the support team is ready.</p>"
    "<p>Budget: $x^2 + y^2$ thousand.</p>");

struct TruncationCase {
    const char* name;
    const char* text;
    qreal maxWidth;
    qreal margin;
    bool truncated;
};

// GoogleTest finds this by overload and prints the row's name in a failure instead of the raw
// bytes of the struct.
void PrintTo(const TruncationCase& c, std::ostream* os) { *os << c.name; }

class DetailPreviewTruncationTest : public ::testing::TestWithParam<TruncationCase> {};

TEST_P(DetailPreviewTruncationTest, IsCutOnlyBeyondTwoLines) {
    const TruncationCase& c = GetParam();
    EXPECT_EQ(detailPreviewIsTruncated(QString::fromUtf8(c.text), 11, c.margin, c.maxWidth), c.truncated);
}

// In the last row a margin of 12 leaves no room in a box 10 wide, so even two short words count as
// cut. Empty text never does.
INSTANTIATE_TEST_SUITE_P(
    Texts, DetailPreviewTruncationTest,
    ::testing::Values(TruncationCase{"Empty", "", 200, 12, false}, TruncationCase{"Short", "Two stages", 200, 12, false},
                      TruncationCase{"TwoLines", "Two stages for the launch, beta first", 200, 12, false},
                      TruncationCase{"Long", "The launch happens in two stages: first the private beta for the "
                                             "partners, then the public release once the feedback is in.",
                                     200, 12, true},
                      TruncationCase{"MarginsWiderThanTheBox", "Two words", 10, 12, true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct PlacementCase {
    const char* name;
    QRectF node;
    // The area the card has to stay inside, in the same coordinates as node and box.
    QSizeF layer;
    qreal scale;
    QRectF box;
    bool below;
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class DetailCardPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(DetailCardPlacementTest, PlacesTheCardBesideTheNode) {
    const PlacementCase& c = GetParam();
    const DetailHoverCardPlacement place = placeDetailHoverCard(c.node, c.layer, c.scale);
    EXPECT_EQ(place.box, c.box);
    EXPECT_EQ(place.below, c.below);
}

// The card is 320 by 280 times the scale, with a gap of 8 that does not scale: a node ending at
// 140 puts it at 148. Near the bottom, 548 + 280 passes 600, so it goes above at 500 - 8 - 280 =
// 212. At the right edge it moves left to 500 - 320 - 8 = 172. In the last row the room is 104
// below and 184 above, so the card goes above and shrinks to 184.
INSTANTIATE_TEST_SUITE_P(
    Places, DetailCardPlacementTest,
    ::testing::Values(
        PlacementCase{"BelowTheNode", {100, 100, 120, 40}, {800, 600}, 1, {100, 148, 320, 280}, true},
        PlacementCase{"ZoomTwoDoublesTheCard", {100, 50, 240, 80}, {1400, 1000}, 2, {100, 138, 640, 560}, true},
        PlacementCase{"NearTheBottomGoesAbove", {100, 500, 120, 40}, {800, 600}, 1, {100, 212, 320, 280}, false},
        PlacementCase{"RightEdgeOfANarrowWindow", {400, 100, 80, 40}, {500, 600}, 1, {172, 148, 320, 280}, true},
        PlacementCase{"LittleRoomEitherSideTakesTheLarger", {100, 200, 120, 200}, {800, 520}, 1,
                      {100, 8, 320, 184}, false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

class DetailHoverRegionTest : public testing::PanelWindowFixture {
protected:
    DetailHoverRegion* place(std::optional<QString> detail, QPoint at = QPoint(40, 40)) {
        auto* box = new QLabel(QStringLiteral("Launch plan"));
        box->setObjectName(QStringLiteral("node_box"));
        box->setFixedSize(180, 40);
        auto* region = new DetailHoverRegion({.detailHtml = std::move(detail)}, box, window.get());
        region->move(at);
        region->show();
        settle();
        return region;
    }
    static void enter(QWidget* region) {
        // Sent straight to the region, so the tests do not depend on where the real pointer is.
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(region, &event);
    }
    static void leave(QWidget* region) {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(region, &event);
    }
    static bool waitForCard(DetailHoverRegion* region) {
        // Returns as soon as the card is there; the three seconds are only the limit for a slow
        // machine.
        return QTest::qWaitFor([region] { return region->showsCard(); }, 3000);
    }
};

TEST_F(DetailHoverRegionTest, NoCardWithoutADetailOrForOneThatFits) {
    // No detail at all, and a detail the preview already shows whole.
    for (const std::optional<QString>& detail :
         {std::optional<QString>(), std::optional(QStringLiteral("<p>Two stages</p>"))}) {
        platform::ManualClock clock;
        DetailHoverRegion* region = place(detail);
        enter(region);
        // The choice is made on entering: with nothing more to show, no wait begins.
        EXPECT_FALSE(region->isWaiting());
        clock.advance(std::chrono::seconds(5));
        QApplication::processEvents();
        EXPECT_FALSE(region->showsCard());
        delete region;
    }
}

TEST_F(DetailHoverRegionTest, LeavingBeforeTheDelayShowsNoCard) {
    platform::ManualClock clock;
    DetailHoverRegion* region = place(longDetail);
    enter(region);
    EXPECT_TRUE(region->isWaiting());
    leave(region);
    EXPECT_FALSE(region->isWaiting());
    // Moves far past the delay at once, so a wait that leaving had failed to stop would show its
    // card here.
    clock.advance(std::chrono::seconds(5));
    QApplication::processEvents();
    EXPECT_FALSE(region->showsCard());
}

TEST_F(DetailHoverRegionTest, RestingShowsTheCardBelowTheNodeAndAPressRemovesIt) {
    DetailHoverRegion* region = place(longDetail);
    enter(region);
    // The card waits for the 400 ms rest.
    EXPECT_FALSE(region->showsCard());
    ASSERT_TRUE(waitForCard(region));
    NodeDetailHoverCard* card = region->card();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->shownText(), longDetail);
    // Mouse events pass through the card to what lies beneath, so the card cannot take the pointer
    // away from the node.
    EXPECT_TRUE(card->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The card's geometry is compared in the floating layer's coordinates, so the region's
    // rectangle has to be mapped there first.
    const QRect node = platform::FloatingLayer::of(host)->mapRectFrom(region, region->rect());
    EXPECT_EQ(card->geometry().left(), node.left());
    // QRect's bottom() is the last row inside the rectangle, hence the 1 before the gap of 8. A
    // node at 40 and 40 high has bottom 79 and its card at 88.
    EXPECT_EQ(card->geometry().top(), node.bottom() + 1 + 8);
    EXPECT_LE(card->width(), 320);
    // Entering again while shown keeps the one card.
    enter(region);
    EXPECT_FALSE(region->isWaiting());
    // The press lands on the box given to the region, not on the region itself, and still has to
    // remove the card.
    QTest::mousePress(find("node_box"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(region->showsCard());
    EXPECT_EQ(find("detail_hover_card"), nullptr);
}

TEST_F(DetailHoverRegionTest, TheCardGoesWithItsRegion) {
    DetailHoverRegion* region = place(longDetail);
    enter(region);
    ASSERT_TRUE(waitForCard(region));
    // Nothing else here closes the card: no leave and no press comes before the region goes.
    delete region;
    settle();
    EXPECT_EQ(find("detail_hover_card"), nullptr);
}

TEST_F(DetailHoverRegionTest, AtZoomTwoTheCardAndItsTextDouble) {
    DetailHoverRegion* region = place(longDetail);
    region->setCanvasScale(2);
    enter(region);
    ASSERT_TRUE(waitForCard(region));
    EXPECT_EQ(region->card()->scale(), 2);
    // Wider than the limit at scale 1 and within twice that limit, so the card really grew.
    EXPECT_GT(region->card()->width(), 320);
    EXPECT_LE(region->card()->width(), 640);
}

// The card's lines stand 1.35 times a line's natural height apart.
TEST_F(DetailHoverRegionTest, TheCardsTextHasALineHeightOfOnePointThreeFive) {
    // One paragraph without a formula, so that the content is a single part whose height comes
    // from its text lines alone.
    const QString plain = QStringLiteral(
        "<p>The launch happens in two stages: first the private beta for the partners who signed up in "
        "spring, "
        "then the public release once the feedback of the beta is in and the support team is ready.</p>");
    DetailHoverRegion* region = place(plain);
    enter(region);
    ASSERT_TRUE(waitForCard(region));
    auto* content = region->card()->findChild<RichContentView*>(QStringLiteral("detail_hover_card_content"));
    ASSERT_NE(content, nullptr);
    const std::vector<RichContentPart> parts = content->parts();
    ASSERT_EQ(parts.size(), 1u);
    ASSERT_GE(parts[0].lineCount, 2);
    // Measures the natural height of one line in a 13 pixel font. The line width of 1000 only has
    // to be ample for one letter.
    QTextLayout sample(QStringLiteral("x"), fontWithPixelSize(QFont(), 13));
    sample.beginLayout();
    sample.createLine().setLineWidth(1000);
    sample.endLayout();
    const qreal natural = sample.lineAt(0).height();
    // With a natural height of 16, four lines should take 86.4, which is 21.6 or 1.35 times 16
    // each. Half a pixel is allowed for rounding.
    EXPECT_NEAR(parts[0].rect.height() / parts[0].lineCount, 1.35 * natural, 0.5);
}

TEST_F(DetailHoverRegionTest, ScreenshotsLightAndDark) {
    for (const bool dark : {false, true}) {
        withTheme(dark);
        DetailHoverRegion* region = place(longDetail);
        enter(region);
        ASSERT_TRUE(waitForCard(region));
        shoot(QStringLiteral("detail_hover_card_") + (dark ? "dark" : "light"));
        // The region goes before the next round, so the light card cannot appear in the dark
        // screenshot.
        delete region;
        settle();
    }
}

}  // namespace
}  // namespace idealoom
