/*
 * Checks, from a table of HTML snippets and their expected results, that stripHtmlToText turns
 * node markup into one line of plain text.
 */
#include <gtest/gtest.h>

#include <string>

#include "document/layout/strip_html_to_text.h"

namespace idealoom {
namespace {

struct StripCase {
    std::string name;
    QString html;
    QString text;
};

class StripHtmlToTextTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripHtmlToTextTest, GivesThePlainOneLineForm) {
    EXPECT_EQ(stripHtmlToText(GetParam().html), GetParam().text);
}

// In ampersandFirst, &amp;lt; first becomes &lt; and then <, so the order of decoding matters.
// Spaces at the ends are trimmed while runs inside stay, and onlyMarkup shows that a trailing
// &nbsp; is trimmed as well.
INSTANTIATE_TEST_SUITE_P(
    Table, StripHtmlToTextTest,
    ::testing::Values(StripCase{"emptyParagraph", "<p></p>", ""},
                      StripCase{"twoParagraphs", "<p>a</p><p>b</p>", "a b"},
                      StripCase{"breaksAnyCase", "x<BR/>y<br >z<br>w", "x y z w"},
                      StripCase{"divsAndItems", "<div>one</div><ul><li>x</li><li>y</li></ul>", "one x y"},
                      StripCase{"otherTagsVanish", "<b>bold</b> and <span style=\"c\">span</span>", "bold and span"},
                      StripCase{"entities", "&quot;q&quot; &lt;t&gt; a&nbsp;&nbsp;b", "\"q\" <t> a  b"},
                      StripCase{"ampersandFirst", "&amp;lt;", "<"},
                      StripCase{"innerRunsKept", "  a \t  b  ", "a \t  b"},
                      StripCase{"onlyMarkup", "<p><br/></p>&nbsp;", ""}),
    [](const ::testing::TestParamInfo<StripCase>& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace idealoom
