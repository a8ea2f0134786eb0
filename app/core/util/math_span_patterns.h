#pragma once

#include <QLatin1StringView>

namespace idealoom {

// The texts of the two fixed patterns that find TeX math in model text. They live here so that
// conversions below the feature tier can keep formulas intact; the math view compiles the same.

// Any of the four forms, one span: $$…$$, \[…\], \(…\) or single dollars. Compile with the dot
// matching line ends.
inline constexpr QLatin1StringView mathSpanPatternText(
    R"(\$\$.*?\$\$|\\\[.*?\\\]|\\\(.*?\\\)|(?<!\$)\$(?!\$).*?(?<!\$)\$(?!\$))");

// One inline formula with its TeX in group 1 (\[…\]), 2 ($$…$$), 3 (\(…\)) or 4 ($…$).
inline constexpr QLatin1StringView inlineMathPatternText(
    R"(\\\[([\s\S]+?)\\\]|\$\$([\s\S]+?)\$\$|\\\((.+?)\\\)|(?<!\$)\$(?!\$)([^\n]+?)(?<!\$)\$(?!\$))");

}  // namespace idealoom
