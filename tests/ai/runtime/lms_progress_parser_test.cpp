/*
 * Feeds chunks of terminal text to the parser and checks the progress, status or error item that
 * comes back. One chunk yields at most one item, and none when it brings nothing new. The parser
 * keeps unfinished text and what it last reported between calls, so the order of chunks matters
 * and each test starts with a fresh parser. Escape removal, percentages and byte pairs are also
 * tested directly through static functions that need no such state.
 */
#include "ai/runtime/lms_progress_parser.h"

#include <gtest/gtest.h>

#include <cmath>

namespace idealoom {
namespace {

const QString kEsc = QString(QChar(0x1B));

// Chunks without a result are skipped, so the list can be shorter than the input. The parser is
// taken by reference because its state has to carry over from chunk to chunk.
std::vector<PullProgress> feed(LmsProgressParser& parser, const QStringList& chunks) {
    std::vector<PullProgress> items;
    for (const QString& chunk : chunks) {
        if (auto item = parser.consume(chunk))
            items.push_back(*item);
    }
    return items;
}

TEST(LmsProgressParser, AColourCodeCutByTheChunkBoundaryNeverReachesTheStatus) {
    LmsProgressParser parser;
    // The pieces join to ESC[32m followed by 45%. Stripping each chunk by itself would miss the
    // sequence and leave its remains in the text.
    const auto items = feed(parser, {kEsc + "[3", "2m45%\r"});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].completed, 45);
    // A bare percentage is reported on a scale of 100.
    EXPECT_EQ(items[0].total, 100);
    EXPECT_EQ(items[0].progressLabel, "45%");
    EXPECT_FALSE(items[0].status.contains(kEsc));
    EXPECT_FALSE(items[0].status.contains("[32m"));
}

TEST(LmsProgressParser, APercentageThatRoundsTheSameIsReportedOnce) {
    LmsProgressParser parser;
    // Repeats are judged by the rounded number: 45.2 gives 45 twice and is reported once, while
    // 45.6 rounds to 46 and counts as new. The label keeps the decimals.
    const auto items = feed(parser, {"Downloading 45.2%\r", "Downloading 45.2%\r", "Downloading 45.6%\r"});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].completed, 45);
    EXPECT_EQ(items[0].progressLabel, "45.2%");
    EXPECT_EQ(items[1].completed, 46);
    EXPECT_EQ(items[1].progressLabel, "45.6%");
}

TEST(LmsProgressParser, BytePairsComeBeforePercentagesAndKeepTheirLabel) {
    LmsProgressParser parser;
    // The line offers both forms. The byte pair is used, with 1.2 GB as 1200000000, and the 25%
    // appears nowhere in the item.
    const auto items = feed(parser, {"  1.2 GB / 4.8 GB  25%\n"});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].completed, 1200000000);
    EXPECT_EQ(items[0].total, 4800000000);
    EXPECT_EQ(items[0].progressLabel, "1.2 GB / 4.8 GB");
}

TEST(LmsProgressParser, AZeroTotalIsNoBytePair) {
    LmsProgressParser parser;
    // A total of zero cannot measure progress, so the line falls through to its percentage, 12 of
    // 100.
    const auto items = feed(parser, {"0 B / 0 B 12%\n"});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].completed, 12);
    EXPECT_EQ(items[0].total, 100);
}

TEST(LmsProgressParser, AnUnfinishedStatusLineWaitsButAnUnfinishedPercentageIsReportedAtOnce) {
    LmsProgressParser parser;
    // A status without a line end might still grow, so it is held back until the newline arrives.
    // A percentage is complete with its percent sign and need not wait.
    EXPECT_FALSE(parser.consume("Resolving model").has_value());
    const auto ended = parser.consume("\n");
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->status, "Resolving model");
    EXPECT_FALSE(ended->completed.has_value());

    const auto percent = parser.consume("Downloading 10%");
    ASSERT_TRUE(percent.has_value());
    EXPECT_EQ(percent->completed, 10);
}

TEST(LmsProgressParser, StatusLinesLoseBarsAndSpinnersAndRepeatNothing) {
    LmsProgressParser parser;
    // Spinner signs, bars and repeated blanks are removed before comparing. Both of the first two
    // lines become "Verifying files", so the second adds no item.
    const auto items = feed(parser, {QString::fromUtf8("⠋ Verifying   files [====>   ] ▓▓░░\n"),
                                     QString::fromUtf8("⠙ Verifying files\n"), "Finalizing\n"});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].status, "Verifying files");
    EXPECT_EQ(items[1].status, "Finalizing");
}

TEST(LmsProgressParser, ALongStatusIsCutTo77CharactersAndDots) {
    LmsProgressParser parser;
    // 90 characters exceed the limit; 77 of them plus three dots make a status of 80.
    const auto item = parser.consume(QString(90, QLatin1Char('a')) + "\n");
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->status, QString(77, QLatin1Char('a')) + "...");
}

TEST(LmsProgressParser, StripAnsiRemovesCommandsSequencesAndCharsetDesignations) {
    // A title command may end in the bell character, as here, or in ESC and a backslash, as in the
    // next check. The text inside the command goes away with it, and what follows the terminator
    // stays.
    EXPECT_EQ(LmsProgressParser::stripAnsi(kEsc + "]0;title\x07" + kEsc + "[2K" + kEsc + "(Bdone"), "done");
    EXPECT_EQ(LmsProgressParser::stripAnsi(kEsc + "]8;;x" + kEsc + "\\link"), "link");
}

struct ErrorCase {
    const char* name;
    QString line;
    QString error;
};

class LmsErrorLines : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(LmsErrorLines, EndTheDownloadWithTheirText) {
    LmsProgressParser parser;
    // Progress and error arrive in the same chunk. Since one call returns one item, the error has
    // to win over the 40%, or the failure would be lost.
    const auto item = parser.consume("Downloading 40%\n" + GetParam().line + "\n");
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->status, "");
    EXPECT_EQ(item->error, GetParam().error);
}

// Put before lines that wait for an answer, which the download cannot give. Other error lines pass
// through unchanged.
const QString kQuestion = QStringLiteral("LM Studio asked an interactive question and cannot continue: ");

// The cases cover markers at different places in a line: a leading question mark with a blank, a
// leading error prefix in capitals, and ENOSPC at the very end.
INSTANTIATE_TEST_SUITE_P(
    Table, LmsErrorLines,
    ::testing::Values(ErrorCase{"arrowKeys", "Select a quantization (Use arrow keys)", kQuestion + "Select a quantization (Use arrow keys)"},
                      ErrorCase{"yesNo", "Continue? (y/N)", kQuestion + "Continue? (y/N)"},
                      ErrorCase{"questionMark", "? Which file", kQuestion + "? Which file"},
                      ErrorCase{"errorPrefixAnyCase", "ERROR: disk is gone", "ERROR: disk is gone"},
                      ErrorCase{"noSuchModel", "There is no such model here", "There is no such model here"},
                      ErrorCase{"modelNotFound", "Model not found: x/y", "Model not found: x/y"},
                      ErrorCase{"enospc", "write failed ENOSPC", "write failed ENOSPC"},
                      ErrorCase{"noSpace", "No space left on device", "No space left on device"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The blank after the mark is what makes a prompt; "?weird" still yields an item, but as an
// ordinary status.
TEST(LmsProgressParser, AQuestionMarkWithoutABlankIsNoQuestion) {
    LmsProgressParser parser;
    const auto item = parser.consume("?weird\n");
    ASSERT_TRUE(item.has_value());
    EXPECT_FALSE(item->error.has_value());
}

struct PercentCase {
    const char* name;
    QString line;
    std::optional<double> value;
};

class LmsPercent : public ::testing::TestWithParam<PercentCase> {};

TEST_P(LmsPercent, ReadsTheFirstPercentageFrom0To100) {
    const auto value = LmsProgressParser::parsePercent(GetParam().line);
    // Presence is compared first, so that the expected value is dereferenced below only when both
    // sides hold one.
    ASSERT_EQ(value.has_value(), GetParam().value.has_value());
    if (value) {
        EXPECT_DOUBLE_EQ(*value, *GetParam().value);
    }
}

// A decimal comma and a blank before the sign are accepted. 250% is rejected and not clamped to
// 100.
INSTANTIATE_TEST_SUITE_P(Cases, LmsPercent,
                         ::testing::Values(PercentCase{"commaDecimal", "45,5 %", 45.5}, PercentCase{"over100", "250%", std::nullopt},
                                           PercentCase{"hundred", "100%", 100.0}, PercentCase{"none", "no number", std::nullopt}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct BytesCase {
    const char* name;
    QString line;
    std::int64_t completed;
    std::int64_t total;
};

class LmsBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(LmsBytes, ConvertsUnitsToBytes) {
    const auto bytes = LmsProgressParser::parseBytes(GetParam().line);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->completed, GetParam().completed);
    EXPECT_EQ(bytes->total, GetParam().total);
}

// GB counts in powers of 1000 and GiB in powers of 1024, so 3 GB is 3000000000 while 2 GiB is 2 ×
// 1024³ = 2147483648. Unit names match in either case, and the blanks around the slash are
// optional.
INSTANTIATE_TEST_SUITE_P(
    Units, LmsBytes,
    ::testing::Values(BytesCase{"decimalGigabytes", "1.5 GB / 3 GB", 1500000000, 3000000000},
                      BytesCase{"binaryWithComma", "1,5GiB/2GiB", std::llround(1.5 * 1024 * 1024 * 1024), 2147483648},
                      BytesCase{"plainBytes", "512 B / 1024 B", 512, 1024},
                      BytesCase{"lowerCaseKibibytes", "2 kib / 4 KiB", 2048, 4096}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
