#pragma once

// Every formula of the program is drawn through this chain: the rich content view and the
// Markdown view hand it a span and place the image it gives inline, or show the span's source.

#include "widgets/math/math_node.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace idealoom {

enum class ContentSpanKind { inlineMath, displayMath };

struct ContentSpan {
    ContentSpanKind kind = ContentSpanKind::inlineMath;
    QString tex;  // the TeX text
    QString src;  // shown when the formula cannot be drawn, delimiters included
};

// A typeset span. The image carries its device pixel ratio; sizes are logical pixels.
struct RenderedSpan {
    QImage image;
    qreal width = 0;
    qreal height = 0;
    qreal ascent = 0;  // baseline distance from the top, for inline placement
};

class SpanRenderer {
public:
    virtual ~SpanRenderer() = default;
    // None when this renderer cannot draw the span.
    virtual std::optional<RenderedSpan> build(const ContentSpan& span, const QFont& font, const QColor& color,
                                              qreal devicePixelRatio) const = 0;
};

class ContentRendererChain {
public:
    ContentRendererChain() = default;
    explicit ContentRendererChain(std::vector<std::shared_ptr<const SpanRenderer>> renderers)
        : renderers_(std::move(renderers)) {}

    // The first renderer's result that is not none.
    std::optional<RenderedSpan> build(const ContentSpan& span, const QFont& font, const QColor& color,
                                      qreal devicePixelRatio = 1.0) const;

    // The rendered span, or its source text drawn in the font and colour when no renderer can draw it.
    RenderedSpan buildOrSource(const ContentSpan& span, const QFont& font, const QColor& color,
                               qreal devicePixelRatio = 1.0) const;

    // The program's one chain: only `MathSpanRenderer`.
    static const ContentRendererChain& defaultChain();

private:
    std::vector<std::shared_ptr<const SpanRenderer>> renderers_;
};

// Typesets TeX with the math layer: display style for display spans, text style for inline ones.
class MathSpanRenderer : public SpanRenderer {
public:
    std::optional<RenderedSpan> build(const ContentSpan& span, const QFont& font, const QColor& color,
                                      qreal devicePixelRatio) const override;
};

// The parsed formula, or none when the math layer refuses the TeX.
std::optional<math::MathList> tryParseTex(const QString& tex);

// A math element found in Markdown: "math-inline" (text content, "display", "src") or
// "math-block" ("tex", "src").
struct MathElement {
    QString tag;
    QString textContent;
    QMap<QString, QString> attributes;
};

ContentSpan contentSpanOf(const MathElement& element, bool block);

// The inline math forms of Markdown text, the TeX in group 1, 2, 3 or 4.
QString inlineMathPatternSource();

// Finds an inline formula starting exactly at a position of the inline text.
class InlineMathSyntax {
public:
    explicit InlineMathSyntax(QRegularExpression pattern) : pattern_(std::move(pattern)) {}
    InlineMathSyntax();

    struct Match {
        qsizetype length = 0;  // characters consumed
        MathElement element;
    };
    // None when no formula starts here or its TeX is blank (the characters stay ordinary text).
    std::optional<Match> matchAt(const QString& text, qsizetype position) const;

private:
    QRegularExpression pattern_;
};

// A display block opened by "$$" or "\[" at the start of a line and closed by its closer.
class BlockMathSyntax {
public:
    static const QRegularExpression& pattern();
    bool canParse(const QStringList& lines, qsizetype index) const;

    struct Block {
        MathElement element;
        qsizetype linesConsumed = 0;  // the opening line and those after it
    };
    std::optional<Block> parse(const QStringList& lines, qsizetype index) const;
};

}  // namespace idealoom
