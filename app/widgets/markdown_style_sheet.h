#pragma once

#include <QColor>
#include <QString>
#include <array>
#include <optional>

namespace idealoom {

// A text style whose unset fields come from the surrounding style.
struct MarkdownTextStyle {
    std::optional<QString> family;
    std::optional<qreal> pixelSize;
    std::optional<int> weight;
    std::optional<bool> italic;
    std::optional<QColor> color;
    std::optional<QColor> background;
    // A multiple of the line's natural height (ascent plus descent as the text layout gives
    // them), not of the font size, as in the rich content view.
    std::optional<qreal> lineHeight;

    MarkdownTextStyle mergedWith(const MarkdownTextStyle& over) const;
};

// Styles per Markdown element; what is left open comes from the view's theme (font and palette).
struct MarkdownStyleSheet {
    std::optional<MarkdownTextStyle> p;
    std::optional<MarkdownTextStyle> code;
    std::optional<MarkdownTextStyle> em;
    std::optional<MarkdownTextStyle> strong;
    std::optional<MarkdownTextStyle> a;
    std::optional<MarkdownTextStyle> mathInline;
    std::array<std::optional<MarkdownTextStyle>, 6> headings;
    std::optional<QColor> codeBlockBackground;
    qreal codeBlockRadius = 4;

    // Code in the style's monospace form, emphasis italic, strong at weight 700, paragraphs in the style.
    static MarkdownStyleSheet fromStyle(const std::optional<MarkdownTextStyle>& style);
};

}  // namespace idealoom
