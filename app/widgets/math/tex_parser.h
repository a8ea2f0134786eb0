#pragma once

#include "widgets/math/math_node.h"

#include <QString>
#include <stdexcept>

namespace idealoom::math {

// The TeX subset the layout knows; anything else is refused rather than guessed.
class TexParseError : public std::runtime_error {
public:
    explicit TexParseError(const std::string& message) : std::runtime_error(message) {}
};

// Parses the inside of a formula (no $ delimiters); throws TexParseError on anything unknown or broken.
MathList parseTex(const QString& tex);

}  // namespace idealoom::math
