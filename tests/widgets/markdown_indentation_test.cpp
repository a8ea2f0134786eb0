/*
 * Checks clampOverIndentedListLines against a table of Markdown texts, each with the text expected
 * back. GetParam gives the test one row at a time, so a failing row leaves the others running.
 * Both sides are compared as UTF-8 strings, so a failure shows readable text.
 */
#include "widgets/markdown_indentation.h"

#include <gtest/gtest.h>

namespace idealoom {
namespace {

struct Clamp {
    const char* name;
    const char* input;
    const char* expected;
};

void PrintTo(const Clamp& row, std::ostream* os) { *os << row.name; }

std::string rowName(const ::testing::TestParamInfo<Clamp>& caseInfo) { return caseInfo.param.name; }

class ListIndentClamp : public ::testing::TestWithParam<Clamp> {};

TEST_P(ListIndentClamp, pullsContinuationLinesBackToTheItem) {
    EXPECT_EQ(clampOverIndentedListLines(QString::fromUtf8(GetParam().input)).toStdString(), GetParam().expected);
}

// In deepLinesFollowTheirShift the item's text starts at column 2: the line with 8 spaces moves
// back by 6, and the line with 10 by the same 6, to 4.
INSTANTIATE_TEST_SUITE_P(
    Rows, ListIndentClamp,
    ::testing::Values(
        Clamp{"deepLinesFollowTheirShift", "- item\n        eight\n          ten\nnone", "- item\n  eight\n    ten\nnone"},
        Clamp{"wideMarkerContentColumn", "10.  text\n            deep", "10.  text\n     deep"},
        Clamp{"fiveSpacesMeanOneAfterMarker", "-     text\n         deep", "-     text\n  deep"},
        Clamp{"fencedCodeKeepsIndentation", "- item\n```\n        code\n```\n        after",
              "- item\n```\n        code\n```\n  after"},
        Clamp{"tildeFence", "- a\n~~~\n          x\n~~~", "- a\n~~~\n          x\n~~~"},
        Clamp{"outsideListsUnchanged", "text\n        code", "text\n        code"},
        Clamp{"slightIndentUnchanged", "- item\n    four", "- item\n    four"},
        Clamp{"blankLinesKeepState", "- item\n\n        eight", "- item\n\n  eight"},
        Clamp{"nestedItem", "- a\n  - b\n            deep", "- a\n  - b\n    deep"}),
    rowName);

}  // namespace
}  // namespace idealoom
