#pragma once

#include "widgets/content_rendering.h"
#include "widgets/rich_content_view.h"

#include <QPainter>
#include <QPalette>
#include <ostream>

// Kept in the global namespace, where QString lives, because googletest looks there for its
// printer.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace idealoom::testing {

// Draws every formula as a framed box of a fixed colour, so tests can find it on screen; TeX
// starting with "fail" is refused, like a formula that does not parse.
class BoxRenderer : public SpanRenderer {
public:
    // Fully opaque, so the colour on screen does not depend on the background.
    static constexpr QRgb fill = 0xFFE53935;

    // Returns nullopt to refuse a span. Otherwise sizes are in logical pixels: 120 by 36 for
    // display math and 40 by 24 for the rest, with an ascent of 25.2 or 16.8.
    std::optional<RenderedSpan> build(const ContentSpan& span, const QFont&, const QColor& color,
                                      qreal devicePixelRatio) const override {
        if (span.tex.startsWith(QStringLiteral("fail")))
            return std::nullopt;
        const bool display = span.kind == ContentSpanKind::displayMath;
        RenderedSpan rendered;
        rendered.width = display ? 120 : 40;
        rendered.height = display ? 36 : 24;
        rendered.ascent = rendered.height * 0.7;
        rendered.image = QImage(QSize(int(rendered.width), int(rendered.height)) * devicePixelRatio,
                                QImage::Format_ARGB32_Premultiplied);
        // The image is allocated in device pixels, 80 by 48 for an inline box at ratio 2. Setting
        // the ratio before painting lets the painter use logical coordinates.
        rendered.image.setDevicePixelRatio(devicePixelRatio);
        rendered.image.fill(QColor::fromRgba(fill));
        QPainter painter(&rendered.image);
        painter.setPen(color);
        painter.drawText(QRectF(0, 0, rendered.width, rendered.height), Qt::AlignCenter, span.tex);
        return rendered;
    }
};

inline ContentRendererChain boxChain() {
    return ContentRendererChain({std::make_shared<BoxRenderer>()});
}

inline QPalette themePalette(bool dark) {
    QPalette palette;
    const QColor surface = dark ? QColor(0x11, 0x13, 0x18) : QColor(0xF9, 0xF9, 0xFF);
    const QColor onSurface = dark ? QColor(0xE2, 0xE2, 0xE9) : QColor(0x19, 0x1C, 0x20);
    for (auto role : {QPalette::Window, QPalette::Base})
        palette.setColor(role, surface);
    for (auto role : {QPalette::WindowText, QPalette::Text})
        palette.setColor(role, onSurface);
    return palette;
}

}  // namespace idealoom::testing
