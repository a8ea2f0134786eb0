/*
 * Computes the colour for a tone from the palette's fixed hue and chroma.
 */
#include "platform/theme/tonal_palette.h"

#include "platform/theme/hct.h"

namespace idealoom::platform {

QColor TonalPalette::tone(double tone) const { return Hct::toColor(hue_, chroma_, tone); }

}  // namespace idealoom::platform
