#pragma once

// Every formula of the program is drawn through this chain: the rich content view and the
// Markdown view hand it a span and place the image it gives inline, or show the span's source.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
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

    // The program's one chain.
    static const ContentRendererChain& defaultChain();

private:
    std::vector<std::shared_ptr<const SpanRenderer>> renderers_;
};

}  // namespace idealoom
