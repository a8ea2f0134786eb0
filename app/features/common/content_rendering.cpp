/*
 * Asks the renderers in list order and returns the first result; if none can draw the span, or the
 * list is empty, the caller gets nothing.
 */
#include "features/common/content_rendering.h"

namespace idealoom {

std::optional<RenderedSpan> ContentRendererChain::build(const ContentSpan& span, const QFont& font,
                                                        const QColor& color, qreal devicePixelRatio) const {
    for (const auto& renderer : renderers_) {
        if (auto rendered = renderer->build(span, font, color, devicePixelRatio))
            return rendered;
    }
    return std::nullopt;
}

const ContentRendererChain& ContentRendererChain::defaultChain() {
    static const ContentRendererChain chain;
    return chain;
}

}  // namespace idealoom
