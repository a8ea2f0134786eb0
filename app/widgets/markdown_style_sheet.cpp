/*
 * Layers optional style fields and derives a sheet's entries from one base style. Nothing is
 * resolved against a theme here, so unset fields stay unset in the result.
 */
#include "widgets/markdown_style_sheet.h"

namespace idealoom {

MarkdownTextStyle MarkdownTextStyle::mergedWith(const MarkdownTextStyle& over) const {
    MarkdownTextStyle merged = *this;
    // The test is whether the field is set, not its value: an italic of false in `over` still
    // turns italics off.
    if (over.family)
        merged.family = over.family;
    if (over.pixelSize)
        merged.pixelSize = over.pixelSize;
    if (over.weight)
        merged.weight = over.weight;
    if (over.italic)
        merged.italic = over.italic;
    if (over.color)
        merged.color = over.color;
    if (over.background)
        merged.background = over.background;
    if (over.lineHeight)
        merged.lineHeight = over.lineHeight;
    return merged;
}

MarkdownStyleSheet MarkdownStyleSheet::fromStyle(const std::optional<MarkdownTextStyle>& style) {
    MarkdownStyleSheet sheet;
    if (!style)
        return sheet;
    sheet.p = *style;
    sheet.code = *style;
    // Only the family is replaced, so size, colour and the rest of the base style carry over to
    // code.
    sheet.code->family = QStringLiteral("monospace");
    sheet.em = *style;
    sheet.em->italic = true;
    sheet.strong = *style;
    sheet.strong->weight = 700;
    return sheet;
}

}  // namespace idealoom
