/*
 * Feeds painted node sizes into a tracker and checks when it asks for a new layout. The first
 * paint of a node, or a change of at least half a pixel, schedules one; further paints join it
 * until takeForRelayout hands the sizes over and clears the schedule.
 */
#include <gtest/gtest.h>

#include <QSizeF>
#include <QString>
#include <cmath>
#include <limits>
#include <string>

#include "features/map_view/canvas/canvas_samples.h"
#include "features/map_view/canvas/painted_size_tracker.h"

namespace idealoom {
namespace {

using canvas_samples::rowName;

const QSizeF firstSize(120, 40);

struct RepaintRow {
    std::string name;
    QSizeF next;
    bool relayout;
};

class PaintedSizeChangeTest : public ::testing::TestWithParam<RepaintRow> {};

TEST_P(PaintedSizeChangeTest, RelaysOutOnlyForAChangeOfHalfAPixelOrMore) {
    const RepaintRow& row = GetParam();
    PaintedSizeTracker tracker;
    ASSERT_TRUE(tracker.onNodePainted("n", firstSize));
    // Clears the schedule made by the first paint, so the checks below see only what the second
    // one does.
    tracker.takeForRelayout();

    EXPECT_EQ(tracker.onNodePainted("n", row.next), row.relayout);
    EXPECT_EQ(tracker.relayoutScheduled(), row.relayout);
    // An ignored paint must leave the old size stored too, not just skip the relayout.
    EXPECT_EQ(tracker.sizes().value("n"), row.relayout ? row.next : firstSize);
}

// 120.5 and 39.5 are exact in binary, so those rows sit right on the half-pixel limit. Changes of
// 0.4 and 0.3 stay below it because each axis is judged alone, not their sum.
INSTANTIATE_TEST_SUITE_P(Rows, PaintedSizeChangeTest,
                         ::testing::Values(RepaintRow{"Same", firstSize, false},
                                           RepaintRow{"BelowHalfInBoth", {120.4, 40.3}, false},
                                           RepaintRow{"ShrinkBelowHalf", {119.6, 39.7}, false},
                                           RepaintRow{"HalfInWidth", {120.5, 40}, true},
                                           RepaintRow{"HalfInHeight", {120, 39.5}, true},
                                           RepaintRow{"MuchTaller", {120, 80}, true},
                                           RepaintRow{"NoWidth", {std::nan(""), 40}, false},
                                           RepaintRow{"InfiniteHeight",
                                                      {120, std::numeric_limits<double>::infinity()}, false},
                                           RepaintRow{"Negative", {-5, 40}, false}),
                         rowName<RepaintRow>);

TEST(PaintedSizeTrackerTest, TenBoxesInOneFrameCauseOneRelayoutWithAllTheirSizes) {
    PaintedSizeTracker tracker;
    int scheduled = 0;
    for (int i = 0; i < 10; ++i)
        scheduled += tracker.onNodePainted(QString::number(i), QSizeF(50 + i, 28)) ? 1 : 0;
    EXPECT_EQ(scheduled, 1);

    const auto sizes = tracker.takeForRelayout();
    EXPECT_FALSE(tracker.relayoutScheduled());
    EXPECT_EQ(sizes.size(), 10);
    EXPECT_EQ(sizes.value("7"), QSizeF(57, 28));

    EXPECT_TRUE(tracker.onNodePainted("7", QSizeF(90, 28)));
    // The taken sizes are a snapshot: the later paint, 90 wide, must not reach them.
    EXPECT_EQ(sizes.value("7"), QSizeF(57, 28));
}

}  // namespace
}  // namespace idealoom
