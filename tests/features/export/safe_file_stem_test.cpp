/*
 * Checks the file name, without extension, that safeFileStem suggests for a map title, with rows
 * for replaced, dropped and collapsed characters and for the edges of the length limit.
 */
#include <gtest/gtest.h>

#include "export_fixture.h"
#include "features/export/safe_file_stem.h"
#include "support/text_literals.h"

namespace idealoom {
namespace {

using testing::q;
QString xs(int n) { return QString(n, u'x'); }

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct StemCase {
    const char* name;
    QString title;
    QString stem;
};

class SafeFileStem : public ::testing::TestWithParam<StemCase> {};

TEST_P(SafeFileStem, SuggestsAUsableName) {
    const QString stem = safeFileStem(GetParam().title);
    EXPECT_EQ(stem, GetParam().stem);
    EXPECT_LE(stem.size(), 80);
}

// Length is counted in UTF-16 units, so an emoji takes two: after 78 letters it ends at 80 and
// stays, after 79 it would end at 81 and is dropped whole. A space left at the end by the cut goes
// too.
INSTANTIATE_TEST_SUITE_P(
    Titles, SafeFileStem,
    ::testing::Values(StemCase{"slashAndColon", q("a/b:c"), q("a-b-c")},
                      StemCase{"everyRefusedCharacter", q("\\/:*?\"<>|"), q("---------")},
                      StemCase{"empty", q(""), q("mindmap")},
                      StemCase{"onlyWhiteSpace", q(" \t\n "), q("mindmap")},
                      StemCase{"whiteSpaceRunsCollapse", q("  Plans \t for\n\n2025  "), q("Plans for 2025")},
                      StemCase{"unicodeKept", q("Café — идеи"), q("Café — идеи")},
                      StemCase{"controlCharactersDropped", q("a\x01" "b\x1b[31mc\x7f") + QChar(0x9b) + q("d"),
                               q("ab[31mcd")},
                      StemCase{"onlyControlCharacters", q("\x02\x03"), q("mindmap")},
                      StemCase{"exactlyEighty", xs(80), xs(80)},
                      StemCase{"longerIsCut", xs(81), xs(80)},
                      StemCase{"cutEndingInSpaceIsTrimmed", xs(79) + q(" tail"), xs(79)},
                      StemCase{"surrogatePairNotSplit", xs(79) + q("😀yz"), xs(79)},
                      StemCase{"surrogatePairThatFitsKept", xs(78) + q("😀z"), xs(78) + q("😀")}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
