#pragma once

// The laid-out form of a formula: boxes with TeX's width, height (above the baseline) and depth
// (below it), placed inside their parent relative to the parent's baseline origin.

#include <QFont>
#include <QRectF>
#include <QString>
#include <memory>
#include <vector>

namespace idealoom::math {

enum class BoxKind { list, glyph, rule, text, kern };

// What a box stands for in the formula, so that tests and callers can find its parts.
enum class BoxRole {
    none, numerator, denominator, fractionRule, superscript, subscript, upperLimit, lowerLimit,
    delimiter, radicand, radicalSign, radicalIndex, accent, matrixCell, largeOperator
};

struct MathBox;
using BoxPtr = std::shared_ptr<MathBox>;

struct PlacedBox {
    qreal x = 0;
    qreal y = 0;  // baseline offset, positive downwards
    BoxPtr box;
};

struct MathBox {
    BoxKind kind = BoxKind::list;
    BoxRole role = BoxRole::none;
    qreal width = 0;
    qreal height = 0;
    qreal depth = 0;
    qreal italic = 0;  // italic correction, for placing superscripts
    bool hidden = false;

    quint32 glyph = 0;     // glyph
    qreal pixelSize = 0;   // glyph
    QString text;          // text
    QFont font;            // text

    std::vector<PlacedBox> children;
};

// A box found in a tree, in the root's coordinates (y down from the root's baseline).
struct FoundBox {
    QRectF rect;  // from the top of the ink room to the bottom, x from the box's left edge
    qreal baseline = 0;
    const MathBox* box = nullptr;
};

std::vector<FoundBox> findBoxes(const MathBox& root, BoxRole role);

}  // namespace idealoom::math
