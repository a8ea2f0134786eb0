/*
 * Checks how the update feed's JSON becomes a manifest. One test reads a crowded document and
 * checks trimming, skipped entries and the version lookup by channel. Two tables then mark the
 * border between input that reads as empty and input that throws UpdateFeedFormatError with an
 * exact message.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/update/update_manifest.h"

namespace idealoom {
namespace {

using Json = nlohmann::ordered_json;

TEST(UpdateManifestTest, ReadsEveryMemberTrimmed) {
    // ordered_json keeps members in document order, so "later" below means later in this text.
    // "WinGet " is trimmed and lowered to "winget", and the last member then replaces its value.
    const auto manifest = UpdateManifest::parse(Json::parse(R"({
        "version": " v2.0.1 ", "notes": "  - fixes\n",
        "assets": [ 7, {"name": " a.exe ", "url": "files/a.exe", "sha256": " AB "},
                    {"name": "", "url": "x"}, {"name": "no-url"}, {"name": "b", "url": "b", "sha256": null} ],
        "channels": {"WinGet ": "v2.0.0", "snap": 3, "": "1.0.0", "scoop": "  ", "winget": "2.0.0-test.1"}
    })"));
    EXPECT_EQ(manifest.version, "2.0.1");
    EXPECT_EQ(manifest.notes, "- fixes");
    // Of the five entries, the bare 7, the one with an empty name and the one without a url are
    // dropped. This is an ASSERT because the lines below index the list.
    ASSERT_EQ(manifest.assets.size(), 2);
    EXPECT_EQ(manifest.assets[0].name, "a.exe");
    EXPECT_EQ(manifest.assets[0].url, "files/a.exe");
    EXPECT_EQ(manifest.assets[0].sha256, "AB");
    EXPECT_EQ(manifest.assets[1].sha256, "");
    // The later key that reads the same wins; a number, an empty key and a blank version are skipped.
    EXPECT_EQ(manifest.channels, (QMap<QString, QString>{{"winget", "2.0.0-test.1"}}));
    EXPECT_EQ(manifest.versionFor("winget"), "2.0.0-test.1");
    // Keys are lowered while parsing, but the argument is not: "WinGet" finds no entry and gets
    // the general version, just like a channel the feed does not list.
    EXPECT_EQ(manifest.versionFor("WinGet"), "2.0.1");
    EXPECT_EQ(manifest.versionFor("cdn"), "2.0.1");
}

struct ShapeCase {
    const char* name;
    const char* json;
    const char* version;
    int assets;
    int channels;
};

class UpdateManifestShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(UpdateManifestShapeTest, AbsentAndNullMembersReadAsEmpty) {
    const auto manifest = UpdateManifest::parse(Json::parse(GetParam().json));
    EXPECT_EQ(manifest.version, GetParam().version);
    EXPECT_EQ(manifest.assets.size(), GetParam().assets);
    EXPECT_EQ(manifest.channels.size(), GetParam().channels);
}

// A null counts as absent, even for an asset's name, which then drops the asset. Channels of the
// wrong type read as none, whereas assets of the wrong type throw, as the next table shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateManifestShapeTest,
    ::testing::Values(ShapeCase{"empty", "{}", "", 0, 0},
                      ShapeCase{"nulls", R"({"version":null,"notes":null,"assets":null,"channels":null})", "", 0, 0},
                      ShapeCase{"channelsNotAnObject", R"({"version":"1.0.0","channels":["x"]})", "1.0.0", 0, 0},
                      ShapeCase{"assetWithNullName", R"({"assets":[{"name":null,"url":"u"}]})", "", 0, 0}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct TypeErrorCase {
    const char* name;
    const char* json;
    const char* message;
};

class UpdateManifestTypeErrorTest : public ::testing::TestWithParam<TypeErrorCase> {};

TEST_P(UpdateManifestTypeErrorTest, WrongJsonTypesFail) {
    try {
        UpdateManifest::parse(Json::parse(GetParam().json));
        // FAIL records the failure and returns, so reaching this line means that parse() accepted
        // the wrong type. An exception of another type passes the handler below and fails the test
        // too.
        FAIL() << "parsed";
    } catch (const UpdateFeedFormatError& error) {
        EXPECT_STREQ(error.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateManifestTypeErrorTest,
    ::testing::Values(
        TypeErrorCase{"versionNumber", R"({"version": 2})", "update feed: member \"version\" is number, not a string"},
        TypeErrorCase{"notesArray", R"({"notes": ["a"]})", "update feed: member \"notes\" is array, not a string"},
        TypeErrorCase{"assetsObject", R"({"assets": {"name": "a"}})",
                      "update feed: member \"assets\" is object, not an array"},
        TypeErrorCase{"assetUrlBoolean", R"({"assets": [{"name": "a", "url": true}]})",
                      "update feed: asset member \"url\" is boolean, not a string"},
        TypeErrorCase{"assetDigestNumber", R"({"assets": [{"name": "a", "url": "u", "sha256": 1}]})",
                      "update feed: asset member \"sha256\" is number, not a string"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
