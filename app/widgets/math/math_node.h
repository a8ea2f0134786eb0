#pragma once

// The parsed form of a formula: TeX's noads, one struct for all kinds so the tree stays a plain value.

#include <QString>
#include <optional>
#include <vector>

namespace idealoom::math {

enum class AtomClass { ord, op, bin, rel, open, close, punct, inner };

// How letters and digits are drawn; `normal` is TeX's default (italic letters, upright digits).
enum class MathVariant { normal, roman, bold, italic, boldItalic, blackboard, calligraphic, fraktur, sans, mono };

enum class MathStyle { display, text, script, scriptScript };

enum class NodeKind {
    symbol,       // one character: `text` holds it
    text,         // \text and friends: `text`, set in the text font
    group,        // braces: `body`
    fraction,     // `body` over `lower`; `hasRule`, optional delimiters and forced style
    radical,      // `body` under the root, `upper` the index
    bigOperator,  // `text` the glyph or, with `operatorName`, the upright name
    leftRight,    // `body` between `leftDelim` and `rightDelim`; `middles` split it
    sizedDelimiter,  // \big and friends: `leftDelim` at `sizeLevel`
    accent,       // `accent` over `body`; `stretchy` for the wide forms
    overline,
    underline,
    overUnder,    // `body` with `upper` and/or `lower` set above and below (\overset, braces)
    matrix,       // `rows` of cells; `environment` names the kind
    space,        // `spaceEm` of horizontal space
    styleChange,  // \displaystyle and friends: `style` for the rest of the list
    phantom,      // `body` taking its room, not drawn
};

struct MathNode;
using MathList = std::vector<MathNode>;

struct MathNode {
    NodeKind kind = NodeKind::symbol;
    AtomClass atomClass = AtomClass::ord;
    QString text;
    MathVariant variant = MathVariant::normal;
    bool operatorName = false;
    int limits = 0;  // 0: the operator's default, 1: \limits, -1: \nolimits

    MathList body;
    MathList upper;
    MathList lower;
    std::optional<MathList> sup;
    std::optional<MathList> sub;

    bool hasRule = true;
    std::optional<MathStyle> style;
    QString leftDelim;
    QString rightDelim;
    std::vector<QString> middles;
    std::vector<MathList> middleParts;
    int sizeLevel = 0;

    char32_t accent = 0;
    bool stretchy = false;

    QString environment;
    QString columnAlign;  // one of l, c, r per column; empty means the environment's default
    std::vector<std::vector<MathList>> rows;

    qreal spaceEm = 0;
};

}  // namespace idealoom::math
