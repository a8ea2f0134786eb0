#pragma once

// Internal to MathMarkdownView: its Markdown with the math taken out before cmark reads it.

#include <QRegularExpression>
#include <QString>
#include <vector>

#include "widgets/content_rendering.h"

namespace idealoom::math_markdown_internal {

// Math is swapped out for these tokens before cmark sees the text, so Markdown cannot touch it.
// They are built from private-use characters that are removed from the input first.
inline constexpr char16_t tokenOpen = 0xE000;
inline constexpr char16_t tokenClose = 0xE001;

// A token; the index of its formula in group 1.
const QRegularExpression& tokenPattern();

struct MathSlot {
    MathElement element;
    bool block = false;
};

struct ProtectedMarkdown {
    QString text;
    std::vector<MathSlot> mathSlots;
};

// Finds display blocks line by line and inline formulas in the paragraph text between them,
// leaving fenced and indented code as it is.
ProtectedMarkdown protectMath(const QString& markdown);

// Puts the source back where a token landed in text that is shown literally (code, HTML, addresses).
QString restoreSource(const QString& text, const std::vector<MathSlot>& mathSlots);

}  // namespace idealoom::math_markdown_internal
