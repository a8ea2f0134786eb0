#pragma once

#include "widgets/math/math_node.h"

#include <QString>
#include <optional>

namespace idealoom::math {

struct MathSymbol {
    char32_t codePoint = 0;
    AtomClass atomClass = AtomClass::ord;
};

// The symbol a control word names (\alpha, \leq, \sum …), without the backslash.
std::optional<MathSymbol> symbolForCommand(const QString& name);
// The class TeX gives a character typed directly.
AtomClass classOfCharacter(char32_t c);
bool isIntegral(char32_t c);
// Operator names such as \sin; `limits` tells whether they take limits in display style.
std::optional<QString> operatorName(const QString& name, bool* limits);
// The code point of a delimiter token ("(", "\langle", "." …); 0 for the null delimiter.
std::optional<char32_t> delimiterCodePoint(const QString& token);
// The code point a variant gives a letter or digit; the character itself when the variant has none.
char32_t applyVariant(char32_t c, MathVariant variant);

}  // namespace idealoom::math
