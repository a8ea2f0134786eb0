/*
 * Checks how a version and a build string are joined into one text, and that the package info
 * provider gives the same version as the current build.
 */
#include <gtest/gtest.h>

#include "core/full_version.h"

namespace idealoom {
namespace {

struct FullVersionCase {
    const char* version;
    const char* build;
    const char* expected;
};

class FullVersionTest : public ::testing::TestWithParam<FullVersionCase> {};

TEST_P(FullVersionTest, Formats) {
    const auto& c = GetParam();
    EXPECT_EQ(PackageInfo({QString::fromUtf8(c.version), QString::fromUtf8(c.build)}).fullVersion(),
              QString::fromUtf8(c.expected));
}

// Whatever follows the hyphen is dropped, and a test version gets a mark in its place:
// "1.4.0-test.2" with build "57" gives "1.4.0+57 (test)", while "-beta" leaves no trace. The build
// is trimmed, so two spaces count as no build and add no plus sign.
INSTANTIATE_TEST_SUITE_P(Cases, FullVersionTest,
                         ::testing::Values(FullVersionCase{"2.0.1", "12", "2.0.1+12"},
                                           FullVersionCase{"1.4.0-test.2", "57", "1.4.0+57 (test)"},
                                           FullVersionCase{"1.4.0", "", "1.4.0"},
                                           FullVersionCase{"1.4.0", "  ", "1.4.0"},
                                           FullVersionCase{"1.4.0-beta", " 9 ", "1.4.0+9"}),
                         [](const auto& caseInfo) { return "case" + std::to_string(caseInfo.index); });

}  // namespace
}  // namespace idealoom

#include "core/package_info_provider.h"
#include "support/async_helpers.h"

namespace idealoom {
namespace {

TEST(PackageInfoProvider, GivesTheBuildsVersion) {
    const auto outcome = testing::waitForOutcome(packageInfoProvider().future());
    // An ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(outcome.value.has_value());
    EXPECT_EQ(outcome.value->fullVersion(), currentPackageInfo().fullVersion());
    EXPECT_TRUE(outcome.value->fullVersion().startsWith("0.1.0"));
}

}  // namespace
}  // namespace idealoom
