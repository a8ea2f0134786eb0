#include "widgets/content_rendering.h"
#include "widgets/math/math_renderer.h"
#include "widgets/math/tex_parser.h"
#include "widgets/math_markdown_view.h"

#include <gtest/gtest.h>
#include <random>

namespace idealoom {
namespace {

// Pieces that reach every corner of the parser, mixed at random.
const char* const texPieces[] = {
    "\\frac", "{", "}", "^", "_", "\\left(", "\\right)", "\\left.", "\\right|", "\\middle|", "\\sqrt", "[", "]",
    "&", "\\\\", "\\begin{matrix}", "\\end{matrix}", "\\begin{cases}", "\\end{cases}", "\\begin{array}{lc}",
    "\\end{array}", "\\begin{aligned}", "\\end{aligned}", "x", "1", "+", "-", "=", "\\alpha", "\\sum", "\\int",
    "\\lim", "\\hat", "\\widehat", "\\vec", "\\text{a b}", "\\text{", "'", " ", "\\", "$", "%", "\\mathbb",
    "\\overbrace", "\\underbrace", "\\binom", "\\xrightarrow", "\\not", "\\big(", "\\Bigg]", "\\limits",
    "\\displaystyle", "\\scriptstyle", "\\operatorname", "\\overset", "\\phantom", "\\mathop", "\\quad", "\\,",
    "\\!", "\u00e9", "\u4e2d", "\U0001F600", "\\pmod", "~", "#", "\\overline", "\\underline", "\\}", "\\{",
    "\\langle", "\\end", "\\begin", "\\begin{", "\\cfrac", "\\tfrac", "\\dfrac", "\\mathcal", "\\boldsymbol"};

const char* const markdownPieces[] = {"$", "$$", "\n", "\n\n", "\\(", "\\)", "\\[", "\\]", "`", "```", "*", "_",
                                      "# ", "- ", "1. ", "| a | b |\n|---|---|\n", "> ", "[^1]", "[^1]: n\n",
                                      "[l](http://x)", "    ", "<br>", "<b>", "~~", "x", "\\frac{a}{b}", " ",
                                      "- [ ] ", "\u0000", "\uE000", "\uE0011\uE001", "\\\\(", "&", "\t"};

template <size_t N>
QString randomText(std::mt19937& random, const char* const (&pieces)[N], int maxPieces) {
    std::uniform_int_distribution<int> count(0, maxPieces);
    std::uniform_int_distribution<size_t> pick(0, N - 1);
    QString text;
    for (int i = count(random); i > 0; --i)
        text += QString::fromUtf8(pieces[pick(random)]);
    return text;
}

TEST(MathFuzz, garbageTexNeverCrashesParseLayoutOrPaint) {
    std::mt19937 random(20261215);
    QFont font(QStringLiteral("DejaVu Sans"), 11);
    int typeset = 0;
    for (int round = 0; round < 3000; ++round) {
        const QString tex = randomText(random, texPieces, 24);
        const auto parsed = tryParseTex(tex);
        if (!parsed)
            continue;
        for (bool display : {false, true})
            if (math::renderFormula(*parsed, display, font, Qt::black, 1.0))
                ++typeset;
    }
    EXPECT_GT(typeset, 100);  // the mix is not so hostile that nothing parses
}

TEST(MathFuzz, randomBytesAreRefusedOrDrawn) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(1, 255);
    std::uniform_int_distribution<int> length(0, 64);
    QFont font(QStringLiteral("DejaVu Sans"), 11);
    for (int round = 0; round < 2000; ++round) {
        QByteArray bytes;
        for (int i = length(random); i > 0; --i)
            bytes.append(char(byte(random)));
        const ContentSpan span{ContentSpanKind::displayMath, QString::fromLatin1(bytes), QStringLiteral("src")};
        ContentRendererChain::defaultChain().buildOrSource(span, font, Qt::black);
    }
}

TEST(MathFuzz, hostileShapesStayBounded) {
    QFont font(QStringLiteral("DejaVu Sans"), 11);
    const auto& chain = ContentRendererChain::defaultChain();
    auto build = [&](const QString& tex) {
        return chain.build({ContentSpanKind::displayMath, tex, QStringLiteral("src")}, font, Qt::black);
    };
    EXPECT_FALSE(build(QStringLiteral("\\frac{").repeated(5000)));
    EXPECT_FALSE(build(QStringLiteral("x+").repeated(4000) + QStringLiteral("x")));  // far too wide to draw
    EXPECT_TRUE(build(QStringLiteral("x^{").repeated(30) + QStringLiteral("x") + QStringLiteral("}").repeated(30)));
    EXPECT_FALSE(build(QStringLiteral("\\left(").repeated(200) + QStringLiteral("\\right)").repeated(200)));
}

TEST(MathFuzz, randomMarkdownBuildsAView) {
    std::mt19937 random(99);
    for (int round = 0; round < 300; ++round) {
        MathMarkdownView view(randomText(random, markdownPieces, 40) + randomText(random, texPieces, 10));
        view.resize(300, 200);
        view.grab();
    }
}

}  // namespace
}  // namespace idealoom
