/*
 * Pins down how version texts are parsed, compared and cleaned of a tag prefix. A table of pairs
 * goes through compare in both directions, and two plain tests cover the edges of parse and
 * normalizeTag.
 */
#include <gtest/gtest.h>

#include "features/update/update_semver.h"

namespace idealoom {
namespace {

struct OrderCase {
    const char* name;
    const char* a;
    const char* b;
    int sign;  // of compare(a, b)
};

class UpdateSemverOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(UpdateSemverOrderTest, OrdersBothWays) {
    const auto& c = GetParam();
    // The test relies on the sign of compare and not on its size: 7 and 1 both become 1.
    const auto sign = [](int v) { return (v > 0) - (v < 0); };
    EXPECT_EQ(sign(UpdateSemver::compare(QString::fromUtf8(c.a), QString::fromUtf8(c.b))), c.sign);
    EXPECT_EQ(sign(UpdateSemver::compare(QString::fromUtf8(c.b), QString::fromUtf8(c.a))), -c.sign);
}

// Parts are compared as numbers, so 1.10.0 beats 1.9.0. A -test.N build sorts before its release,
// while beta and rc suffixes change nothing. Text that does not start with a digit after trimming
// reads as 0.0.0, which is why v9.9.9 equals 0.0.0 unless the v is dropped first.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateSemverOrderTest,
    ::testing::Values(OrderCase{"patch", "1.4.1", "1.4.0", 1}, OrderCase{"minorBeatsPatch", "1.5.0", "1.4.9", 1},
                      OrderCase{"numericNotText", "1.10.0", "1.9.0", 1},
                      OrderCase{"releaseAfterItsTests", "1.4.0", "1.4.0-test.7", 1},
                      OrderCase{"testNumbers", "1.4.0-test.7", "1.4.0-test.2", 1},
                      OrderCase{"testAfterOlderRelease", "1.4.0-test.2", "1.3.9", 1},
                      OrderCase{"otherSuffixIgnored", "1.4.0-beta", "1.4.0", 0},
                      OrderCase{"rcIgnored", "1.4.0-rc1", "1.4.0", 0},
                      OrderCase{"testAnywhereInTheText", "1.4.0+build-test.3", "1.4.0-test.3", 0},
                      OrderCase{"leadingVIsZero", "v9.9.9", "0.0.0", 0},
                      OrderCase{"garbageIsZero", "latest", "0.0.1", -1},
                      OrderCase{"spacesTrimmed", "  2.0.1 ", "2.0.1", 0},
                      OrderCase{"hugeRunCountsAsZero", "99999999999999999999.0.0", "0.0.0", 0}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(UpdateSemverTest, ReadsTheTestNumberOnlyWhenItFits) {
    EXPECT_EQ(UpdateSemver::parse("1.2.3-test.4").testNumber, 4);
    // Twenty digits do not fit the number, so the suffix counts as absent instead of being cut or
    // wrapped.
    EXPECT_FALSE(UpdateSemver::parse("1.2.3-test.99999999999999999999").testNumber.has_value());
    EXPECT_FALSE(UpdateSemver::parse("1.2.3-test.").testNumber.has_value());
}

TEST(UpdateSemverTest, NormalizeTagDropsOneLeadingV) {
    EXPECT_EQ(UpdateSemver::normalizeTag(" v2.0.1 "), "2.0.1");
    EXPECT_EQ(UpdateSemver::normalizeTag("V2.0.1"), "2.0.1");
    EXPECT_EQ(UpdateSemver::normalizeTag("vv2"), "v2");
    EXPECT_EQ(UpdateSemver::normalizeTag("2.0.1"), "2.0.1");
}

}  // namespace
}  // namespace idealoom
