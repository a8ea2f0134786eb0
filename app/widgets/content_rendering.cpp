/*
 * Finds TeX formulas in Markdown and turns them into images. The two syntax classes cut a formula
 * out of block lines or inline text and store it as a MathElement, contentSpanOf() makes a span of
 * that, and the renderer chain normalizes, parses and draws the span. A stage that fails gives an
 * empty optional, so text that is no formula is left to the caller, and buildOrSource() ends with
 * an image of the source when nothing could draw the span.
 */
#include "widgets/content_rendering.h"

#include "widgets/math/tex_parser.h"
#include "widgets/math/math_renderer.h"
#include "widgets/math_normalization.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace idealoom {

namespace {

struct MathBlockMatch {
    QString tex;
    QString src;
    qsizetype extraLines = 0;
};

// Group 1 is the opener alone, so its end offset is where the TeX begins, after any leading
// blanks.
const QRegularExpression& openerPattern() {
    static const QRegularExpression pattern(QStringLiteral(R"(^\s*(\$\$|\\\[))"));
    return pattern;
}

// Joins the lines from the opener to its closer. For "$$a" followed by "b$$", tex is a and b
// joined by a newline, src has the delimiters as well, and extraLines is 1. An index out of range,
// a missing closer or text after the closer gives none.
std::optional<MathBlockMatch> scanBlock(const QStringList& lines, qsizetype index) {
    if (index < 0 || index >= lines.size())
        return std::nullopt;
    const QString& line = lines.at(index);
    const auto opener = openerPattern().match(line);
    if (!opener.hasMatch())
        return std::nullopt;
    const QString closer = opener.captured(1) == QLatin1String("$$") ? QStringLiteral("$$") : QStringLiteral("\\]");
    MathBlockMatch match;
    match.src = line.left(opener.capturedEnd(1));
    // The opener is cut off first; otherwise the search below would take an opening $$ for its own
    // closer.
    QString current = line.mid(opener.capturedEnd(1));
    qsizetype next = index;
    while (!current.contains(closer)) {
        match.tex += current + QLatin1Char('\n');
        match.src += current + QLatin1Char('\n');
        if (++next >= lines.size())
            return std::nullopt;
        current = lines.at(next);
    }
    const qsizetype at = current.indexOf(closer);
    // Only blanks may follow the closer, so "$$a$$ b" is no block.
    if (!current.mid(at + closer.size()).trimmed().isEmpty())
        return std::nullopt;
    match.tex += current.left(at);
    match.src += current.left(at + closer.size());
    match.extraLines = next - index;
    return match;
}

// Draws the text on a transparent image whose pixel size is the logical size times the scale,
// rounded up so that no edge is lost: a width of 10.3 at 1.5 gives 15.45, so 16 pixels. The
// returned sizes stay logical.
RenderedSpan sourceImage(const QString& src, const QFont& font, const QColor& color, qreal dpr) {
    const QFontMetricsF metrics(font);
    // Empty text has no advance; the minimum of 1 keeps the image from having no width, which
    // would make it null.
    const qreal width = std::max<qreal>(1, metrics.horizontalAdvance(src));
    const qreal height = metrics.height();
    const qreal scale = dpr > 0 ? dpr : 1.0;
    QImage image(int(std::ceil(width * scale)), int(std::ceil(height * scale)), QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, so that it draws in logical coordinates.
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QPointF(0, metrics.ascent()), src);
    painter.end();
    return {image, width, height, metrics.ascent()};
}

}  // namespace

std::optional<RenderedSpan> ContentRendererChain::build(const ContentSpan& span, const QFont& font,
                                                        const QColor& color, qreal devicePixelRatio) const {
    for (const auto& renderer : renderers_) {
        // Order decides: a later renderer is asked only when the earlier ones gave none.
        if (auto rendered = renderer->build(span, font, color, devicePixelRatio))
            return rendered;
    }
    return std::nullopt;
}

RenderedSpan ContentRendererChain::buildOrSource(const ContentSpan& span, const QFont& font, const QColor& color,
                                                 qreal devicePixelRatio) const {
    if (auto rendered = build(span, font, color, devicePixelRatio))
        return *rendered;
    return sourceImage(span.src, font, color, devicePixelRatio);
}

const ContentRendererChain& ContentRendererChain::defaultChain() {
    static const ContentRendererChain chain({std::make_shared<const MathSpanRenderer>()});
    return chain;
}

std::optional<math::MathList> tryParseTex(const QString& tex) {
    // Bad TeX arrives as an exception; as none it lets the caller fall back to the source text.
    try {
        return math::parseTex(tex);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<RenderedSpan> MathSpanRenderer::build(const ContentSpan& span, const QFont& font, const QColor& color,
                                                    qreal devicePixelRatio) const {
    const QString tex = normalizeLatexForRenderer(span.tex);
    // Checked after normalization, so TeX that normalizes to nothing is refused as well.
    if (tex.isEmpty())
        return std::nullopt;
    const auto parsed = tryParseTex(tex);
    if (!parsed)
        return std::nullopt;
    const auto rendered = math::renderFormula(*parsed, span.kind == ContentSpanKind::displayMath, font, color,
                                              devicePixelRatio);
    if (!rendered)
        return std::nullopt;
    return RenderedSpan{rendered->image, rendered->width, rendered->height, rendered->ascent};
}

// Blocks keep their TeX in the "tex" attribute and inline elements in textContent, matching what
// parse() and matchAt() write. A missing "src" is rebuilt with dollar delimiters; one that is
// present but empty is kept.
ContentSpan contentSpanOf(const MathElement& element, bool block) {
    ContentSpan span;
    if (block) {
        span.kind = ContentSpanKind::displayMath;
        span.tex = element.attributes.value(QStringLiteral("tex"));
        span.src = element.attributes.contains(QStringLiteral("src"))
                       ? element.attributes.value(QStringLiteral("src"))
                       : QStringLiteral("$$") + span.tex + QStringLiteral("$$");
        return span;
    }
    span.tex = element.textContent;
    span.kind = element.attributes.value(QStringLiteral("display")) == QLatin1String("true")
                    ? ContentSpanKind::displayMath
                    : ContentSpanKind::inlineMath;
    span.src = element.attributes.contains(QStringLiteral("src"))
                   ? element.attributes.value(QStringLiteral("src"))
                   : QStringLiteral("$") + span.tex + QStringLiteral("$");
    return span;
}

// The alternatives are \[...\], $$...$$, \(...\) and $...$, in group order; the first two may span
// lines, the others not. The lookarounds keep a single dollar from matching one half of a $$ pair.
QString inlineMathPatternSource() {
    return QStringLiteral(
        R"(\\\[([\s\S]+?)\\\]|\$\$([\s\S]+?)\$\$|\\\((.+?)\\\)|(?<!\$)\$(?!\$)([^\n]+?)(?<!\$)\$(?!\$))");
}

InlineMathSyntax::InlineMathSyntax()
    : pattern_(inlineMathPatternSource(), QRegularExpression::MultilineOption) {}

std::optional<InlineMathSyntax::Match> InlineMathSyntax::matchAt(const QString& text, qsizetype position) const {
    // Anchoring at the offset makes a formula further on count as no match, where a plain search
    // would find it.
    const auto match =
        pattern_.match(text, position, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    if (!match.hasMatch())
        return std::nullopt;
    // Groups of alternatives that did not match start at -1, so the loop stops at the one that
    // did: for \(x\) that is 3, which makes "display" false below.
    int group = 1;
    while (group <= 4 && match.capturedStart(group) < 0)
        ++group;
    const QString tex = match.captured(group).trimmed();
    if (tex.isEmpty())
        return std::nullopt;
    Match result;
    // The length covers delimiters and blanks: "$ x $" consumes 5 characters though its TeX is
    // "x".
    result.length = match.capturedLength(0);
    result.element.tag = QStringLiteral("math-inline");
    result.element.textContent = tex;
    result.element.attributes.insert(QStringLiteral("display"), group <= 2 ? QStringLiteral("true") : QStringLiteral("false"));
    result.element.attributes.insert(QStringLiteral("src"), match.captured(0));
    return result;
}

const QRegularExpression& BlockMathSyntax::pattern() { return openerPattern(); }

bool BlockMathSyntax::canParse(const QStringList& lines, qsizetype index) const {
    return scanBlock(lines, index).has_value();
}

std::optional<BlockMathSyntax::Block> BlockMathSyntax::parse(const QStringList& lines, qsizetype index) const {
    const auto scanned = scanBlock(lines, index);
    if (!scanned)
        return std::nullopt;
    Block block;
    block.element.tag = QStringLiteral("math-block");
    block.element.attributes.insert(QStringLiteral("tex"), scanned->tex.trimmed());
    block.element.attributes.insert(QStringLiteral("src"), scanned->src);
    block.linesConsumed = 1 + scanned->extraLines;
    return block;
}

}  // namespace idealoom
