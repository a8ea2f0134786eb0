#pragma once

#include "widgets/math/math_box.h"
#include "widgets/math/math_node.h"

#include <QFont>
#include <stdexcept>

namespace idealoom::math {

class MathFont;

class MathLayoutError : public std::runtime_error {
public:
    explicit MathLayoutError(const std::string& message) : std::runtime_error(message) {}
};

// Lays out a parsed formula at a font size (pixels of the math font's em); throws MathLayoutError
// when the font cannot set it.
BoxPtr layoutFormula(const MathList& list, MathStyle style, qreal pixelSize, const MathFont& font);

}  // namespace idealoom::math
