/*
 * Feeds JSON text through a JsonStringScanner one character at a time and compares its answers
 * with a mask of the expected ones. The two maskOf overloads do the feeding, one from bytes and
 * one from QChars, and both parameterised tests run over the same rows.
 */
#include "core/util/json_string_scanner.h"

#include <QString>
#include <string>

#include <gtest/gtest.h>

namespace idealoom {
namespace {

// `quoted` marks each character of `text` that stands in a string literal with q, others with a dot.
struct QuotedRow {
    const char* name;
    const char* text;
    const char* quoted;
};

// The answer for a character depends on those before it, so a call starts a new scanner and feeds
// it strictly from front to back.
std::string maskOf(const std::string& text) {
    JsonStringScanner scanner;
    std::string mask;
    for (const char c : text) mask += scanner.quoted(c) ? 'q' : '.';
    return mask;
}

std::string maskOf(const QString& text) {
    JsonStringScanner scanner;
    std::string mask;
    for (const QChar c : text) mask += scanner.quoted(c) ? 'q' : '.';
    return mask;
}

class JsonStringScannerTest : public ::testing::TestWithParam<QuotedRow> {};

TEST_P(JsonStringScannerTest, MarksTheCharactersOfStringLiterals) {
    const QuotedRow& row = GetParam();
    EXPECT_EQ(maskOf(std::string(row.text)), row.quoted);
}

TEST_P(JsonStringScannerTest, ReadsUtf16AsItReadsUtf8) {
    const QuotedRow& row = GetParam();
    EXPECT_EQ(maskOf(QString::fromUtf8(row.text)), row.quoted);
}

// One mask serves both encodings, so rows must stay ASCII: a letter of two UTF-8 bytes is one
// QChar and would need two masks. In EscapedBackslash the second backslash is itself escaped, so
// the quote after it closes the literal and the bracket gets a dot.
INSTANTIATE_TEST_SUITE_P(Rows, JsonStringScannerTest,
                         ::testing::Values(QuotedRow{"NoString", "{[1]}", "....."},
                                           QuotedRow{"String", R"({"a":1})", ".qqq..."},
                                           QuotedRow{"BracesInAString", R"(["{]}"])", ".qqqqq."},
                                           QuotedRow{"EscapedQuote", R"(["a\"b"])", ".qqqqqq."},
                                           QuotedRow{"EscapedBackslash", R"(["a\\"])", ".qqqqq."},
                                           QuotedRow{"TwoStrings", R"("a","b")", "qqq.qqq"},
                                           QuotedRow{"CommentIsNotAString", "/*x*/\"y\"", ".....qqq"},
                                           QuotedRow{"CutOff", R"({"ab)", ".qqq"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
