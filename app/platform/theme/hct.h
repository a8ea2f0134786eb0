#pragma once

#include <QColor>

namespace idealoom::platform {

// A colour as hue, chroma and tone: hue and chroma from the CAM16 appearance model (standard
// viewing conditions: D65, background L* 50, average surround), tone the CIE L* lightness.
// Tones are what make a scheme readable: two colours whose tones differ by 50 or more always
// contrast at least 4.5:1, whatever their hues.
struct Hct {
    double hue = 0.0;     // degrees, 0 <= hue < 360
    double chroma = 0.0;  // 0 for greys; sRGB reaches about 110 at most
    double tone = 0.0;    // 0 black .. 100 white

    static Hct fromColor(QColor color);

    // The sRGB colour with this hue and tone and the given chroma, or the most colourful one with
    // that hue and tone when the chroma lies outside sRGB. Always opaque.
    static QColor toColor(double hue, double chroma, double tone);
    QColor toColor() const { return toColor(hue, chroma, tone); }
};

// CIE L* of a colour, the same scale as a tone.
double lstarOf(QColor color);

// WCAG 2 relative luminance (0..1) and the contrast ratio of two colours (1..21).
double relativeLuminance(QColor color);
double contrastRatio(QColor a, QColor b);

}  // namespace idealoom::platform
