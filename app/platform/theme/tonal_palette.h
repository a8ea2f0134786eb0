#pragma once

#include <QColor>

namespace idealoom::platform {

// All tones 0..100 of one hue at one chroma: the raw material the colour scheme picks its roles
// from (primary 40 on a light surface, 80 on a dark one, and so on).
class TonalPalette {
public:
    TonalPalette(double hue, double chroma) : hue_(hue), chroma_(chroma) {}

    double hue() const { return hue_; }
    double chroma() const { return chroma_; }
    QColor tone(double tone) const;

private:
    double hue_;
    double chroma_;
};

}  // namespace idealoom::platform
