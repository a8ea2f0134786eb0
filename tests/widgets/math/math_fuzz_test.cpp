#include "widgets/content_rendering.h"
#include "widgets/math/math_renderer.h"
#include "widgets/math/tex_parser.h"
#include "widgets/math_markdown_view.h"
#include "widgets/math_normalization.h"

#include <gtest/gtest.h>
#include <QFontMetricsF>
#include <QTextDocument>
#include <random>
#include <string>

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

// A drawn span that takes no room, or whose image does not match its size, would vanish from
// the text or be cut: every one must be visible.
void expectSpanVisible(const RenderedSpan& span, const std::string& what) {
    EXPECT_GT(span.width, 0) << what;
    EXPECT_GT(span.height, 0) << what;
    EXPECT_FALSE(span.image.isNull()) << what;
    EXPECT_GE(span.image.width() / span.image.devicePixelRatio(), span.width - 1) << what;
    EXPECT_GE(span.image.height() / span.image.devicePixelRatio(), span.height - 1) << what;
}

// Each input is either refused (the parser throws, or the formula is too large to draw), and then
// its source is shown in the text's font, or drawn with a size of its own.
TEST(MathFuzz, randomBytesAreRefusedOrDrawn) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(1, 255);
    std::uniform_int_distribution<int> length(0, 64);
    QFont font(QStringLiteral("DejaVu Sans"), 11);
    const auto& chain = ContentRendererChain::defaultChain();
    const QString src = QStringLiteral("src");
    const QFontMetricsF metrics(font);
    int drawn = 0;
    int refused = 0;
    for (int round = 0; round < 2000; ++round) {
        QByteArray bytes;
        for (int i = length(random); i > 0; --i)
            bytes.append(char(byte(random)));
        const ContentSpan span{ContentSpanKind::displayMath, QString::fromLatin1(bytes), src};
        const std::string what = "input " + bytes.toHex().toStdString();
        const std::optional<RenderedSpan> built = chain.build(span, font, Qt::black);
        const RenderedSpan shown = chain.buildOrSource(span, font, Qt::black);
        expectSpanVisible(shown, what);
        if (built) {
            ++drawn;
            expectSpanVisible(*built, what);
            EXPECT_EQ(shown.width, built->width) << what;
            continue;
        }
        ++refused;
        const QString tex = normalizeLatexForRenderer(span.tex);
        if (!tex.isEmpty() && tryParseTex(tex)) {
            EXPECT_FALSE(math::renderFormula(*tryParseTex(tex), true, font, Qt::black, 1.0)) << what;
        }
        EXPECT_DOUBLE_EQ(shown.width, metrics.horizontalAdvance(src)) << what << ": the source is shown";
        EXPECT_DOUBLE_EQ(shown.height, metrics.height()) << what;
    }
    // Both outcomes are met, or the mix says nothing.
    EXPECT_GT(drawn, 100);
    EXPECT_GT(refused, 100);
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

// Whatever the Markdown, the view shows it: text that is not blank takes room, and each formula
// is typeset with a size of its own or shown as its source.
TEST(MathFuzz, randomMarkdownBuildsAView) {
    std::mt19937 random(99);
    int typeset = 0;
    int asSource = 0;
    for (int round = 0; round < 300; ++round) {
        const QString text = randomText(random, markdownPieces, 40) + randomText(random, texPieces, 10);
        MathMarkdownView view(text);
        view.resize(300, 200);
        const std::string what = "round " + std::to_string(round) + ": " + text.toStdString();
        const QPixmap picture = view.grab();
        EXPECT_FALSE(picture.isNull()) << what;
        EXPECT_EQ(picture.width(), 300) << what;
        if (!view.document()->toPlainText().trimmed().isEmpty()) {
            EXPECT_GT(view.heightForWidth(300), 0) << what;
        }
        for (const MathMarkdownView::Formula& formula : view.formulas()) {
            if (!formula.typeset) {
                ++asSource;
                continue;
            }
            ++typeset;
            expectSpanVisible(formula.rendered, what);
        }
    }
    EXPECT_GT(typeset, 10);
    EXPECT_GT(asSource, 10);
}

}  // namespace
}  // namespace idealoom
