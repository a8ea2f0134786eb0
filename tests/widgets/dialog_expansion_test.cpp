/*
 * Checks the sizing rules of dialogs that can expand to fill their window, and the button that
 * asks for it. The height and constraint rules are plain functions tested by numbers; the button
 * only reports a wish and is told its new state through setExpanded.
 */
#include "widgets/dialog_expansion.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace idealoom {
namespace {

// `limits` left as {} takes the default limits.
struct HeightCase {
    const char* name;
    QSizeF window;
    CollapsedHeightLimits limits;
    qreal expected;
};

class CollapsedHeightTest : public ::testing::TestWithParam<HeightCase> {};

TEST_P(CollapsedHeightTest, FollowsTheWindowWithinItsBounds) {
    const HeightCase& c = GetParam();
    EXPECT_NEAR(collapsedDialogMaxHeight(c.window, c.limits), c.expected, 0.01);
}

// By default 720 gives 540, three quarters, while 1080 would give 810 and is capped at 700. Below
// a width of 600 the limits no longer count: a fraction of 0.2 and a maximum of 100 still give
// 691.84, just as the defaults do at 599. The last row is 0.8 of 720.
INSTANTIATE_TEST_SUITE_P(
    Windows, CollapsedHeightTest,
    ::testing::Values(HeightCase{"Defaults720", {1280, 720}, {}, 540},
                      HeightCase{"Defaults1080CappedAtMax", {1280, 1080}, {}, 700},
                      HeightCase{"Short500HeldAtAvailable", {1280, 500}, {}, 436},
                      HeightCase{"NarrowTakesShareOfAvailable", {500, 800}, {.fraction = 0.2, .max = 100}, 691.84},
                      HeightCase{"NarrowAt599", {599, 800}, {}, 691.84},
                      HeightCase{"WideAt600UsesFraction", {600, 800}, {}, 600},
                      HeightCase{"TinyWindowGetsItsOwnHeight", {1280, 60}, {}, 60},
                      HeightCase{"PropertiesSheetLimits", {1280, 720}, {.fraction = 0.8, .preferredMin = 400}, 576}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(ExpandableDialogConstraints, ExpandedFillsTheWindowElseKeepsItsOwnLimits) {
    const DialogSizeLimits own{QSize(200, 0), QSize(2000, 3000)};
    EXPECT_EQ(expandableDialogConstraints(own, false, QSize(800, 600)), own);
    // Expanded, minimum and maximum are both the window's size, which leaves no other size
    // possible.
    EXPECT_EQ(expandableDialogConstraints(own, true, QSize(800, 600)),
              (DialogSizeLimits{QSize(800, 600), QSize(800, 600)}));
    EXPECT_EQ(dialogOuterMargins(true), QMargins());
    EXPECT_EQ(dialogOuterMargins(false), QMargins(40, 24, 40, 24));
}

TEST(DialogExpandButton, ReportsTheOppositeStateAndNamesItsAction) {
    DialogExpandButton button(false);
    QSignalSpy changes(&button, &DialogExpandButton::changed);
    EXPECT_EQ(button.toolTip(), QStringLiteral("Expand to window"));
    EXPECT_EQ(button.iconSize(), QSize(18, 18));
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_TRUE(changes.takeFirst().at(0).toBool());
    // The dialog decides: until it answers, the button keeps its state.
    EXPECT_FALSE(button.expanded());
    button.setExpanded(true);
    EXPECT_EQ(button.toolTip(), QStringLiteral("Restore size"));
    // Now expanded, the button must ask for the opposite, so the signal carries false.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_FALSE(changes.takeFirst().at(0).toBool());
}

}  // namespace
}  // namespace idealoom
