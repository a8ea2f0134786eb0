/*
 * Checks how a line length is cut into dash spans for each pattern, comparing the start and end of
 * every span with a table of expected pairs.
 */
#include <gtest/gtest.h>

#include "features/map_view/paint/dash_spans.h"

namespace idealoom {
namespace {

struct DashCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    DashPattern pattern;
    qreal length;
    std::vector<std::pair<qreal, qreal>> spans;
};

class DashSpansTest : public ::testing::TestWithParam<DashCase> {};

TEST_P(DashSpansTest, CutsTheLengthIntoDashesStartingWithOne) {
    const DashCase& row = GetParam();
    std::vector<std::pair<qreal, qreal>> got;
    for (const DashSpan& span : dashSpans(row.length, row.pattern))
        got.emplace_back(span.start, span.end);
    EXPECT_EQ(got, row.spans);
}

// Dashed repeats 8 on and 5 off: at length 30 the third dash would run from 26 to 34 and is cut at
// 30. At length 10 the line ends inside the gap, so no second span appears.
INSTANTIATE_TEST_SUITE_P(
    Patterns, DashSpansTest,
    ::testing::Values(DashCase{"dashed_30", DashPattern::dashed, 30, {{0, 8}, {13, 21}, {26, 30}}},
                      DashCase{"dotted_11", DashPattern::dotted, 11, {{0, 2}, {6, 8}}},
                      DashCase{"close_dots_9", DashPattern::closeDots, 9, {{0, 2}, {4, 6}, {8, 9}}},
                      DashCase{"dashed_ends_in_gap", DashPattern::dashed, 10, {{0, 8}}},
                      DashCase{"solid_whole", DashPattern::solid, 17.5, {{0, 17.5}}},
                      DashCase{"shorter_than_a_dash", DashPattern::dashed, 3, {{0, 3}}},
                      DashCase{"empty_line", DashPattern::dotted, 0, {}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
