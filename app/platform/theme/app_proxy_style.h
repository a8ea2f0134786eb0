#pragma once

#include <QProxyStyle>

namespace idealoom::platform {

// Fusion with Material-like check boxes, radio buttons and arrow chevrons drawn from the palette (Highlight for
// the checked fill, HighlightedText for the tick, PlaceholderText for an empty box's border).
// A style sheet cannot draw a tick without image files, so these two indicators live here and
// the style sheet leaves them alone. Indicators grow with the widget's font.
class AppProxyStyle : public QProxyStyle {
    Q_OBJECT
public:
    AppProxyStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

}  // namespace idealoom::platform
