/*
 * Runs the text rewriting that comes before rendering, with no widget involved. Two tables of
 * input and expected output drive the parameterised tests, one for delimiters in whole Markdown
 * texts and one for the TeX inside a formula. A plain test checks separately which stretch of text
 * the span pattern picks out.
 */
#include "widgets/math_normalization.h"

#include <gtest/gtest.h>

namespace idealoom {
namespace {

struct Rewrite {
    const char* name;
    const char* input;
    const char* expected;
};

// googletest finds this through the type's namespace and prints the row's name in place of its raw
// bytes.
void PrintTo(const Rewrite& row, std::ostream* os) { *os << row.name; }

// The result becomes part of the test's name, so a row name may hold only letters, digits and
// underscores and must be unique within its table.
std::string rewriteName(const ::testing::TestParamInfo<Rewrite>& caseInfo) {
    return caseInfo.param.name;
}

class MarkdownMathNormalization : public ::testing::TestWithParam<Rewrite> {};

TEST_P(MarkdownMathNormalization, rewritesDelimiters) {
    EXPECT_EQ(normalizeMathMarkdownForRenderer(QString::fromUtf8(GetParam().input)).toStdString(), GetParam().expected);
}

// Rows with a line break use ordinary literals, since \n in a raw string would be a backslash and
// an n. Doubled backslashes are reduced even inside code, while parentheses turn into brackets
// only if the formula spans lines.
INSTANTIATE_TEST_SUITE_P(
    Rows, MarkdownMathNormalization,
    ::testing::Values(Rewrite{"doubledParensBecomeSingle", R"(a \\(x\\) b)", R"(a \(x\) b)"},
                      Rewrite{"doubledBracketsBecomeSingle", R"(\\[x^2\\])", R"(\[x^2\])"},
                      Rewrite{"doubledInsideCodeToo", "`\\\\(x\\\\)`", "`\\(x\\)`"},
                      Rewrite{"multiLineParenBecomesDisplay", "\\(a\nb\\)", "\\[a\nb\\]"},
                      Rewrite{"singleLineParenStays", R"(\(a + b\) and \(c\))", R"(\(a + b\) and \(c\))"},
                      Rewrite{"plainTextUntouched", "no math here", "no math here"}),
    rewriteName);

class LatexNormalization : public ::testing::TestWithParam<Rewrite> {};

TEST_P(LatexNormalization, bringsFormulaIntoReadableForm) {
    EXPECT_EQ(normalizeLatexForRenderer(QString::fromUtf8(GetParam().input)).toStdString(), GetParam().expected);
}

// A bare row break gets an aligned environment around it, but a formula that already has an
// environment is not wrapped again. For a simple array the column specification {cc} is dropped
// along with the name.
INSTANTIATE_TEST_SUITE_P(
    Rows, LatexNormalization,
    ::testing::Values(Rewrite{"trimmed", "  x^2 \n", "x^2"},
                      Rewrite{"lineBreakWrappedInAligned", R"(a \\ b)",
                              R"(\begin{aligned}a \\ b\end{aligned})"},
                      Rewrite{"environmentNotWrapped", R"(\begin{pmatrix} a \\ b \end{pmatrix})",
                              R"(\begin{pmatrix} a \\ b \end{pmatrix})"},
                      Rewrite{"arrayBecomesMatrix", R"(\begin{array}{cc} 1 & 2 \end{array})",
                              R"(\begin{matrix} 1 & 2 \end{matrix})"},
                      Rewrite{"arrayWithBracedSpecStays", R"(\begin{array}{c{}} 1 \end{array})",
                              R"(\begin{array}{c{}} 1 \end{matrix})"}),
    rewriteName);

TEST(MathSpanPattern, findsEachFormAndPricesPairUp) {
    const auto& pattern = mathSpanPattern();
    // The pattern looks at dollars alone, so two prices match from the first sign to the second,
    // giving "$5 and $".
    EXPECT_EQ(pattern.match(QStringLiteral("costs $5 and $6 today")).captured(0), QStringLiteral("$5 and $"));
    // The double dollars must be taken as one delimiter, or the match would be just the empty pair
    // at the start.
    EXPECT_EQ(pattern.match(QStringLiteral("see $$\na\n$$ end")).captured(0), QStringLiteral("$$\na\n$$"));
    EXPECT_EQ(pattern.match(QStringLiteral("x \\[a\\] y")).captured(0), QStringLiteral("\\[a\\]"));
    EXPECT_EQ(pattern.match(QStringLiteral("x \\(a\\) y")).captured(0), QStringLiteral("\\(a\\)"));
    EXPECT_FALSE(pattern.match(QStringLiteral("no math")).hasMatch());
}

}  // namespace
}  // namespace idealoom
