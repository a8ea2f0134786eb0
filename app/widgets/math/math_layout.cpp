/*
 * Turns a parsed formula into a tree of positioned boxes, measured in pixels with y growing
 * downwards from the baseline. A recursive pass walks the node lists: each node becomes a box,
 * scripts or limits are attached to it, and the row is joined with spacing that depends on
 * neighbouring atom classes. Style travels down the recursion by value and decides glyph size and
 * which font constants apply, while finished boxes travel back up with their width, height and
 * depth. Boxes can carry a role, and a second entry point searches a finished tree for a role and
 * returns absolute rectangles.
 */
#include "widgets/math/math_layout.h"

#include "widgets/math/math_font.h"
#include "widgets/math/math_symbols.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

namespace idealoom::math {

namespace {

// The size level and crampedness in force at one point of the formula. It is passed by value, so a
// nested list can change its own copy without disturbing the list around it.
struct Style {
    MathStyle style = MathStyle::text;
    // Cramped material gets its superscripts raised less: scripts() picks
    // superscriptShiftUpCramped when this is set. It is inherited downwards, so everything nested
    // in a denominator or under a root stays cramped, except a root's index, which starts
    // uncramped.
    bool cramped = false;

    bool isDisplay() const { return style == MathStyle::display; }
    bool isScript() const { return style == MathStyle::script || style == MathStyle::scriptScript; }
    // Display and text both step down to script, and anything smaller goes to scriptScript, which
    // is the floor. A script on a script on a script therefore stays at scriptScript size.
    Style superscript() const {
        return {style == MathStyle::display || style == MathStyle::text ? MathStyle::script : MathStyle::scriptScript,
                cramped};
    }
    Style subscript() const { return {superscript().style, true}; }
    // Display steps to text first, so a fraction in a display formula keeps full-size parts, while
    // one in running text drops straight to script size.
    Style numerator() const {
        switch (style) {
        case MathStyle::display: return {MathStyle::text, cramped};
        case MathStyle::text: return {MathStyle::script, cramped};
        default: return {MathStyle::scriptScript, cramped};
        }
    }
    Style denominator() const { return {numerator().style, true}; }
    Style crampedStyle() const { return {style, true}; }
};

// Spaces between atom classes in mu (TeX's table); negative entries apply only outside scripts.
constexpr int spacing[8][8] = {
    //         ord op bin rel open close punct inner
    /* ord */ {0, 3, -4, -5, 0, 0, 0, -3},
    /* op  */ {3, 3, 0, -5, 0, 0, 0, -3},
    /* bin */ {-4, -4, 0, 0, -4, 0, 0, -4},
    /* rel */ {-5, -5, 0, 0, -5, 0, 0, -5},
    /* open */ {0, 0, 0, 0, 0, 0, 0, 0},
    /* close */ {0, 3, -4, -5, 0, 0, 0, -3},
    /* punct */ {-3, -3, 0, -3, -3, -3, -3, -3},
    /* inner */ {-3, 3, -4, -5, -3, 0, -3, -3},
};

// Boxes are shared pointers because a child can be held by its parent and by a local variable that
// is still being adjusted, as happens in most of the layout methods.
BoxPtr makeBox(BoxKind kind = BoxKind::list) {
    auto box = std::make_shared<MathBox>();
    box->kind = kind;
    return box;
}

BoxPtr kern(qreal width) {
    auto box = makeBox(BoxKind::kern);
    box->width = width;
    return box;
}

// The rule sits on its own baseline and extends upwards by its thickness, so callers pass the y of
// its lower edge.
BoxPtr rule(qreal width, qreal thickness, BoxRole role = BoxRole::none) {
    auto box = makeBox(BoxKind::rule);
    box->width = width;
    box->height = thickness;
    box->role = role;
    return box;
}

// Places boxes side by side on one baseline.
BoxPtr hpack(const std::vector<BoxPtr>& boxes) {
    auto box = makeBox();
    qreal x = 0;
    for (const auto& child : boxes) {
        box->children.push_back({x, 0, child});
        x += child->width;
        box->height = std::max(box->height, child->height);
        box->depth = std::max(box->depth, child->depth);
    }
    box->width = x;
    return box;
}

// Adds a child at an offset and grows the parent's height and depth to hold it.
void place(MathBox& parent, qreal x, qreal y, const BoxPtr& child) {
    // Moving a child up by a negative y adds to the height and takes from the depth. A child with
    // height 5 and depth 1 at y = -10 needs a height of 15 and asks for a depth of -9, which the
    // max ignores.
    parent.children.push_back({x, y, child});
    parent.height = std::max(parent.height, child->height - y);
    parent.depth = std::max(parent.depth, child->depth + y);
    // Width grows too, so a caller that wants overhanging parts to be ignored must set the width
    // again after its last place().
    parent.width = std::max(parent.width, x + child->width);
}

// A box holds a single role, so one that already has a role is wrapped in a new box to keep both
// findable. An unlabelled box is changed in place and returned itself, and that change is seen by
// whoever else holds it.
BoxPtr withRole(BoxPtr box, BoxRole role) {
    if (box->role == BoxRole::none) {
        box->role = role;
        return box;
    }
    auto wrapper = makeBox();
    wrapper->role = role;
    place(*wrapper, 0, 0, box);
    wrapper->width = box->width;
    return wrapper;
}

// Holds the font and base size for one formula. list() is the entry point; it calls atom(), which
// calls nucleus(), which returns to list() for nested content, so list() is where nesting is
// counted.
class Layout {
public:
    Layout(const MathFont& font, qreal basePixelSize) : font_(font), base_(basePixelSize) {}

    // Works in three passes: build a box for each node, settle which binary operators are really
    // binary, then insert spacing. Spacing has to wait because an atom's class can still change
    // when its right neighbour is known. middleSize is the height for middle delimiters standing
    // directly in this list; nested lists are not given it.
    BoxPtr list(const MathList& nodes, Style style, std::optional<qreal> middleSize = std::nullopt) {
        // Bounds the recursion so that deeply nested input ends in an exception rather than a
        // stack overflow. The counter is not unwound when layout throws, so a Layout should be
        // dropped after an error, as layoutFormula does.
        if (++depth_ > 200)
            throw MathLayoutError("formula nested too deeply");
        struct Item {
            BoxPtr box;
            AtomClass cls;
            // False for explicit spaces and placeholders. Those take up width but are skipped by
            // the operator and spacing passes, so atoms on either side of a space still count as
            // neighbours.
            bool atom;
        };
        std::vector<Item> items;
        Style current = style;
        for (const MathNode& node : nodes) {
            if (node.kind == NodeKind::styleChange) {
                // A style change lasts to the end of this list and leaves crampedness as it was.
                // The node must carry a style, since it is dereferenced without a test.
                current = {*node.style, current.cramped};
                continue;
            }
            if (node.kind == NodeKind::space) {
                items.push_back({kern(node.spaceEm * em(current)), AtomClass::ord, false});
                continue;
            }
            // No size is known yet for a middle delimiter on the first pass of leftRight(), so it
            // takes no room and cannot influence the height being measured.
            if (node.kind == NodeKind::sizedDelimiter && node.sizeLevel < 0 && !middleSize) {
                items.push_back({kern(0), AtomClass::ord, false});
                continue;
            }
            items.push_back({atom(node, current, middleSize), node.atomClass, true});
        }
        // TeX turns a binary operator into an ordinary symbol where it has nothing to operate on.
        int previous = -1;
        // One forward pass is enough because classes are corrected in place and later atoms see
        // the corrected value. In "a + - b" the plus stays binary, the minus follows a binary atom
        // and becomes ordinary, and b then sees an ordinary neighbour.
        for (size_t i = 0; i < items.size(); ++i) {
            if (!items[i].atom)
                continue;
            if (items[i].cls == AtomClass::bin) {
                const bool startsOrFollowsOperator =
                    previous < 0 || items[previous].cls == AtomClass::bin || items[previous].cls == AtomClass::op ||
                    items[previous].cls == AtomClass::rel || items[previous].cls == AtomClass::open ||
                    items[previous].cls == AtomClass::punct;
                if (startsOrFollowsOperator)
                    items[i].cls = AtomClass::ord;
            }
            // The mirror case: an operator with nothing usable on its right, such as the plus in
            // "(a +)", is demoted once the closing atom is reached.
            if (previous >= 0 && items[previous].cls == AtomClass::bin &&
                (items[i].cls == AtomClass::rel || items[i].cls == AtomClass::close || items[i].cls == AtomClass::punct))
                items[previous].cls = AtomClass::ord;
            previous = int(i);
        }
        // An operator at the very end of the list has no right neighbour to trigger the test
        // above, so it is demoted here.
        if (previous >= 0 && items[previous].cls == AtomClass::bin)
            items[previous].cls = AtomClass::ord;

        std::vector<BoxPtr> boxes;
        const Item* last = nullptr;
        for (const Item& item : items) {
            if (item.atom) {
                if (last) {
                    // The enumerator values index the table directly, so the order of AtomClass
                    // must match the table's rows and columns.
                    const int mu = spacing[int(last->cls)][int(item.cls)];
                    // There are 18 mu to an em. Ordinary followed by relation is -5, which gives 5
                    // px at an em of 18 px in display or text style and nothing in script styles.
                    if (mu > 0 || (mu < 0 && !current.isScript()))
                        boxes.push_back(kern(std::abs(mu) / 18.0 * em(current)));
                }
                last = &item;
            }
            boxes.push_back(item.box);
        }
        --depth_;
        return hpack(boxes);
    }

private:
    // Held by reference, so the font must outlive the Layout.
    const MathFont& font_;
    qreal base_;
    int depth_ = 0;

    // Script sizes are percentages of the base size and not of the enclosing style, so they don't
    // compound. With a base of 20 px and a script percentage of 70, script text is 14 px however
    // it was reached.
    qreal size(Style s) const {
        const auto& c = font_.constants();
        switch (s.style) {
        case MathStyle::script: return base_ * c.scriptPercentScaleDown / 100.0;
        case MathStyle::scriptScript: return base_ * c.scriptScriptPercentScaleDown / 100.0;
        default: return base_;
        }
    }
    qreal em(Style s) const { return size(s); }
    // Font constants are in design units. With 1000 units per em at 16 px, a constant of 250
    // becomes 4 px. The style passed matters, because the same constant shrinks with script sizes.
    qreal units(int designUnits, Style s) const { return designUnits * size(s) / font_.unitsPerEm(); }
    qreal axis(Style s) const { return units(font_.constants().axisHeight, s); }

    // Vertical extents come from the glyph's ink and the width from its advance. A glyph whose ink
    // lies wholly above the baseline, such as a minus sign, gets a negative depth, so height plus
    // depth is still the ink height; stretching and centring on the axis depend on that.
    BoxPtr glyphBox(quint32 glyph, qreal pixelSize) const {
        const QRawFont& raw = font_.rawFont(pixelSize);
        const QRectF ink = font_.inkBounds(glyph, pixelSize);
        const auto advances = raw.advancesForGlyphIndexes(QList<quint32>{glyph});
        auto box = makeBox(BoxKind::glyph);
        box->glyph = glyph;
        box->pixelSize = pixelSize;
        // Without an advance from the font, the right edge of the ink stands in for the width.
        box->width = advances.isEmpty() ? ink.right() : advances.first().x();
        box->height = -ink.top();
        box->depth = ink.bottom();
        box->italic = font_.italicCorrection(glyph) * pixelSize / font_.unitsPerEm();
        return box;
    }

    quint32 requireGlyph(char32_t c) const {
        const quint32 glyph = font_.glyphFor(c);
        // Glyph index 0 means the font does not have the character.
        if (!glyph)
            throw MathLayoutError("the math font has no glyph for a symbol");
        return glyph;
    }

    // Text in the math font's own letters where it has them all, so it matches the formula around it.
    BoxPtr textBox(const QString& text, MathVariant variant, Style s) const {
        // Monospace and sans text go straight to the text fonts below; the other variants try the
        // math font first.
        if (variant != MathVariant::mono && variant != MathVariant::sans) {
            std::vector<BoxPtr> letters;
            bool complete = true;
            // Iterating over UCS-4 keeps a character outside the basic plane in one piece, which
            // matters since many math alphabets live there.
            for (char32_t c : text.toUcs4()) {
                const char32_t mapped = variant == MathVariant::roman || variant == MathVariant::normal ? c : applyVariant(c, variant);
                quint32 glyph = font_.glyphFor(mapped);
                if (!glyph)
                    glyph = font_.glyphFor(c);
                // One missing character discards the letters built so far and sends the whole
                // string to the text font, so a word is not set in two typefaces.
                if (!glyph) {
                    complete = false;
                    break;
                }
                letters.push_back(glyphBox(glyph, size(s)));
            }
            if (complete)
                return hpack(letters);
        }
        QFont font(variant == MathVariant::mono ? QStringLiteral("DejaVu Sans Mono")
                   : variant == MathVariant::sans ? QStringLiteral("DejaVu Sans")
                                                  : font_.familyName());
        // The font takes a whole pixel size above zero, so a size of 0.3, which rounds to 0, is
        // raised to 1.
        font.setPixelSize(std::max(1, int(std::lround(size(s)))));
        font.setBold(variant == MathVariant::bold || variant == MathVariant::boldItalic);
        font.setItalic(variant == MathVariant::italic || variant == MathVariant::boldItalic);
        const QFontMetricsF metrics(font);
        auto box = makeBox(BoxKind::text);
        box->text = text;
        box->font = font;
        box->width = metrics.horizontalAdvance(text);
        // Font-wide ascent and descent are used here instead of ink, so the box height does not
        // depend on which letters the text contains.
        box->height = metrics.ascent();
        box->depth = metrics.descent();
        return box;
    }

    // A character in the math font, falling back to the text font for what the math font lacks.
    BoxPtr symbol(const QString& text, MathVariant variant, Style s) const {
        const auto ucs = text.toUcs4();
        if (ucs.isEmpty())
            return kern(0);
        const char32_t original = ucs.first();
        // Tries the styled form of the character first, then the plain one, and hands over to
        // textBox() when neither exists. The glyph route draws the first code point of the text;
        // the fallback sets the whole string.
        quint32 glyph = font_.glyphFor(applyVariant(original, variant));
        if (!glyph)
            glyph = font_.glyphFor(original);
        if (!glyph)
            return textBox(text, MathVariant::roman, s);
        return glyphBox(glyph, size(s));
    }

    BoxPtr atom(const MathNode& node, Style s, std::optional<qreal> middleSize) {
        BoxPtr nucleus = this->nucleus(node, s, middleSize);
        if (!node.sup && !node.sub)
            return nucleus;
        // Limits go above and below the nucleus, scripts to its right. Both use the same script
        // styles, so the choice affects position and not size.
        if (takesLimits(node, s))
            return limits(nucleus, node.sup ? list(*node.sup, s.superscript()) : nullptr,
                          node.sub ? list(*node.sub, s.subscript()) : nullptr, s);
        return scripts(node, nucleus, s);
    }

    static bool takesLimits(const MathNode& node, Style s) {
        if (node.kind == NodeKind::overUnder)
            return node.limits == 1;
        if (node.kind != NodeKind::bigOperator)
            return false;
        // A value of 1 forces limits, and 0 leaves it to the style: above and below in display, at
        // the side elsewhere. Other values keep the scripts at the side.
        return node.limits == 1 || (node.limits == 0 && s.isDisplay());
    }

    BoxPtr nucleus(const MathNode& node, Style s, std::optional<qreal> middleSize) {
        switch (node.kind) {
        case NodeKind::symbol:
            return symbol(node.text, node.variant, s);
        case NodeKind::text:
            return textBox(node.text, node.variant, s);
        case NodeKind::group:
            return list(node.body, s);
        case NodeKind::fraction:
            return fraction(node, s);
        case NodeKind::radical:
            return radical(node, s);
        case NodeKind::bigOperator:
            return bigOperator(node, s);
        case NodeKind::leftRight:
            return leftRight(node, s);
        case NodeKind::sizedDelimiter: {
            if (node.sizeLevel < 0)
                return delimiter(node.leftDelim, middleSize.value_or(0), s);
            // Explicit sizes are multiples of the em. Level 2 gives 1.8 em, and levels outside 1
            // to 4 are clamped, so 0 gives 1.2 em and 9 gives 3.0 em.
            static constexpr qreal levels[] = {1.2, 1.8, 2.4, 3.0};
            return delimiter(node.leftDelim, levels[std::clamp(node.sizeLevel, 1, 4) - 1] * em(s), s);
        }
        case NodeKind::accent:
            return accent(node, s);
        case NodeKind::overline:
            return overline(node, s);
        case NodeKind::underline:
            return underline(node, s);
        case NodeKind::overUnder:
            return overUnder(node, s);
        case NodeKind::matrix:
            return matrix(node, s);
        case NodeKind::space:
            return kern(node.spaceEm * em(s));
        case NodeKind::styleChange:
            return kern(0);
        case NodeKind::phantom: {
            auto box = list(node.body, s);
            // The box keeps its measurements and is only flagged, so a phantom reserves the same
            // room as its visible content.
            box->hidden = true;
            return box;
        }
        }
        return kern(0);
    }

    BoxPtr scripts(const MathNode& node, const BoxPtr& nucleus, Style s) {
        const auto& c = font_.constants();
        const Style supStyle = s.superscript();
        const Style subStyle = s.subscript();
        BoxPtr sup = node.sup ? withRole(list(*node.sup, supStyle), BoxRole::superscript) : nullptr;
        BoxPtr sub = node.sub ? withRole(list(*node.sub, subStyle), BoxRole::subscript) : nullptr;
        // A single glyph takes its script shifts from the font constants alone. Anything else
        // starts from its own top and bottom edges, so the scripts of a tall fraction or bracket
        // hang near its corners.
        const bool isCharacter = nucleus->kind == BoxKind::glyph && node.kind == NodeKind::symbol;
        qreal up = isCharacter ? 0 : nucleus->height - units(c.superscriptBaselineDropMax, supStyle);
        qreal down = isCharacter ? 0 : nucleus->depth + units(c.subscriptBaselineDropMin, subStyle);
        if (sup) {
            // The largest of three demands wins: the edge-based shift, the font's standard shift,
            // and a shift that keeps the bottom of a deep superscript at least
            // superscriptBottomMin above the baseline.
            up = std::max({up, units(s.cramped ? c.superscriptShiftUpCramped : c.superscriptShiftUp, s),
                           sup->depth + units(c.superscriptBottomMin, s)});
        }
        if (sub && !sup)
            down = std::max({down, units(c.subscriptShiftDown, s), sub->height - units(c.subscriptTopMax, s)});
        if (sub && sup) {
            down = std::max(down, units(c.subscriptShiftDown, s));
            // Distance between the superscript's bottom and the subscript's top, both measured
            // upwards from the baseline. With up 8, superscript depth 1, subscript height 6 and
            // down 2, it is 7 - 4 = 3.
            const qreal gap = (up - sup->depth) - (sub->height - down);
            const qreal minGap = units(c.subSuperscriptGapMin, s);
            if (gap < minGap) {
                // The subscript gives way first. With the gap of 3 and a minimum of 4, down goes
                // from 2 to 3.
                down += minGap - gap;
                const qreal supBottom = up - sup->depth;
                const qreal maxBottom = units(c.superscriptBottomMaxWithSubscript, s);
                if (supBottom < maxBottom) {
                    // Then the pair is raised together, which leaves the gap unchanged. The lift
                    // stops when the superscript's bottom reaches maxBottom or the subscript's top
                    // reaches subscriptTopMax. With a bottom of 7, a maximum of 9 and
                    // subscriptTopMax 5, it is min(2, 3 - (6 - 5)) = 2, giving up 10 and down 1.
                    const qreal lift = std::min(maxBottom - supBottom, down - (sub->height - units(c.subscriptTopMax, s)));
                    if (lift > 0) {
                        up += lift;
                        down -= lift;
                    }
                }
            }
        }
        const bool integral = node.kind == NodeKind::bigOperator;
        auto box = makeBox();
        place(*box, 0, 0, nucleus);
        box->width = nucleus->width;
        // A slanted letter pushes its superscript out by the italic correction; a big operator
        // instead pulls its subscript in by it. With width 10 and correction 2, scripts start at
        // 12 above and 10 below for a letter, and at 10 above and 8 below for an operator.
        const qreal supX = nucleus->width + (integral ? 0 : nucleus->italic);
        const qreal subX = nucleus->width - (integral ? nucleus->italic : 0);
        qreal width = nucleus->width;
        if (sup) {
            place(*box, supX, -up, sup);
            width = std::max(width, supX + sup->width);
        }
        if (sub) {
            place(*box, subX, down, sub);
            width = std::max(width, subX + sub->width);
        }
        box->width = width + units(c.spaceAfterScript, s);
        return box;
    }

    BoxPtr limits(const BoxPtr& nucleus, BoxPtr upper, BoxPtr lower, Style s) {
        const auto& c = font_.constants();
        const qreal width = std::max({nucleus->width, upper ? upper->width : 0, lower ? lower->width : 0});
        auto box = makeBox();
        // Half the italic correction moves the upper limit right and the lower one left, so they
        // follow the slant of an integral sign. The shift is not added to the box width.
        const qreal shift = nucleus->italic / 2;
        place(*box, (width - nucleus->width) / 2, 0, nucleus);
        if (upper) {
            upper = withRole(upper, BoxRole::upperLimit);
            // The gap satisfies both a minimum clearance and a minimum rise of the limit's
            // baseline. With clearance 2, rise 6 and depth 1 the gap is 5, which puts the baseline
            // exactly 6 above the nucleus.
            const qreal gap = std::max(units(c.upperLimitGapMin, s), units(c.upperLimitBaselineRiseMin, s) - upper->depth);
            place(*box, (width - upper->width) / 2 + shift, -(nucleus->height + gap + upper->depth), upper);
        }
        if (lower) {
            lower = withRole(lower, BoxRole::lowerLimit);
            const qreal gap = std::max(units(c.lowerLimitGapMin, s), units(c.lowerLimitBaselineDropMin, s) - lower->height);
            place(*box, (width - lower->width) / 2 - shift, nucleus->depth + gap + lower->height, lower);
        }
        box->width = width;
        return box;
    }

    BoxPtr fraction(const MathNode& node, Style outer) {
        const auto& c = font_.constants();
        // A style on the node overrides the surrounding one for the whole fraction, including its
        // constants and delimiters, while crampedness is still inherited.
        const Style s = node.style ? Style{*node.style, outer.cramped} : outer;
        BoxPtr num = withRole(list(node.body, s.numerator()), BoxRole::numerator);
        BoxPtr den = withRole(list(node.lower, s.denominator()), BoxRole::denominator);
        const bool display = s.isDisplay();
        const qreal a = axis(s);
        qreal up, down;
        const qreal thickness = node.hasRule ? units(c.fractionRuleThickness, s) : 0;
        if (node.hasRule) {
            up = units(display ? c.fractionNumeratorDisplayStyleShiftUp : c.fractionNumeratorShiftUp, s);
            down = units(display ? c.fractionDenominatorDisplayStyleShiftDown : c.fractionDenominatorShiftDown, s);
            const qreal numGap = units(display ? c.fractionNumDisplayStyleGapMin : c.fractionNumeratorGapMin, s);
            const qreal denGap = units(display ? c.fractionDenomDisplayStyleGapMin : c.fractionDenominatorGapMin, s);
            // The rule is centred on the math axis, so its top edge is at a + thickness / 2. The
            // numerator's lowest point must clear that edge by numGap, and the next line does the
            // same for the denominator below the rule.
            up = std::max(up, numGap + a + thickness / 2 + num->depth);
            down = std::max(down, denGap + thickness / 2 - a + den->height);
        } else {
            up = units(display ? c.stackTopDisplayStyleShiftUp : c.stackTopShiftUp, s);
            down = units(display ? c.stackBottomDisplayStyleShiftDown : c.stackBottomShiftDown, s);
            const qreal minGap = units(display ? c.stackDisplayStyleGapMin : c.stackGapMin, s);
            const qreal gap = (up - num->depth) - (den->height - down);
            // Without a rule there is no fixed line to clear, so a shortfall is shared equally. A
            // gap of 2 where 6 is needed moves both parts by 2.
            if (gap < minGap) {
                up += (minGap - gap) / 2;
                down += (minGap - gap) / 2;
            }
        }
        const qreal pad = 0.12 * em(s);
        const qreal width = std::max(num->width, den->width) + 2 * pad;
        auto box = makeBox();
        place(*box, (width - num->width) / 2, -up, num);
        place(*box, (width - den->width) / 2, down, den);
        if (node.hasRule)
            place(*box, 0, -(a - thickness / 2), rule(width, thickness, BoxRole::fractionRule));
        box->width = width;
        // The left delimiter alone decides whether the fraction is enclosed; once it is set, the
        // right one is laid out as well.
        if (node.leftDelim.isEmpty())
            return box;
        // A floor on the delimiter size, so that a small fraction still gets brackets of the usual
        // size for its style; taller content raises it through delimiterTarget().
        const qreal target = display ? 2.39 * em(s) : 1.2 * em(s);
        const qreal size = std::max(target, delimiterTarget(box->height, box->depth, s));
        return hpack({delimiter(node.leftDelim, size, s), box, delimiter(node.rightDelim, size, s)});
    }

    BoxPtr radical(const MathNode& node, Style s) {
        const auto& c = font_.constants();
        BoxPtr body = withRole(list(node.body, s.crampedStyle()), BoxRole::radicand);
        const qreal thickness = units(c.radicalRuleThickness, s);
        qreal gap = units(s.isDisplay() ? c.radicalDisplayStyleVerticalGap : c.radicalVerticalGap, s);
        // The sign must span the radicand, the gap and the rule.
        const qreal needed = body->height + body->depth + gap + thickness;
        BoxPtr sign = stretchVertical(requireGlyph(0x221A), needed, s);
        sign->role = BoxRole::radicalSign;
        const qreal signTotal = sign->height + sign->depth;
        // Font variants come in steps, so the sign is often taller than asked. Half of the excess
        // goes into the gap above the radicand and the rest hangs below it: a 24 px sign where 20
        // px is needed widens the gap by 2 px.
        if (signTotal > needed)
            gap += (signTotal - needed) / 2;
        // The sign's top meets the top of the rule.
        const qreal ruleTop = body->height + gap + thickness;
        const qreal signShift = sign->height - ruleTop;

        auto box = makeBox();
        qreal x = 0;
        if (!node.upper.empty()) {
            BoxPtr index = withRole(list(node.upper, {MathStyle::scriptScript, false}), BoxRole::radicalIndex);
            const qreal before = units(c.radicalKernBeforeDegree, s);
            const qreal after = units(c.radicalKernAfterDegree, s);
            // The index's bottom is raised by a percentage of the sign's height, counted from the
            // sign's bottom edge. For a 20 px sign that reaches 4 px below the baseline and a
            // percentage of 60, it ends up 12 - 4 = 8 px above the baseline.
            const qreal raise = signTotal * c.radicalDegreeBottomRaisePercent / 100.0 - (sign->depth + signShift);
            place(*box, before, -(raise + index->depth), index);
            // The kern after the index may be negative, tucking the index into the crook of the
            // sign. The clamp keeps the sign from starting left of the box.
            x = std::max(0.0, before + index->width + after);
        }
        place(*box, x, signShift, sign);
        x += sign->width;
        place(*box, x, -(ruleTop - thickness), rule(body->width, thickness));
        place(*box, x, 0, body);
        box->height = std::max(box->height, ruleTop + units(c.radicalExtraAscender, s));
        box->width = x + body->width;
        return box;
    }

    BoxPtr bigOperator(const MathNode& node, Style s) {
        // A named operator such as "lim" is a row of upright letters on the normal baseline,
        // without the enlargement or axis centring applied to symbols.
        if (node.operatorName) {
            std::vector<BoxPtr> letters;
            for (char32_t ch : node.text.toUcs4())
                letters.push_back(symbol(QString::fromUcs4(&ch, 1), MathVariant::roman, s));
            return hpack(letters);
        }
        // value(0) turns empty text into code point 0 rather than reading past the end.
        quint32 glyph = requireGlyph(node.text.toUcs4().value(0));
        if (s.isDisplay()) {
            const int minHeight = font_.constants().displayOperatorMinHeight;
            if (const auto* construction = font_.verticalConstruction(glyph)) {
                // Picks the first variant that reaches the font's minimum display height, or the
                // last one listed if none does. Both numbers are in design units, so no scaling is
                // needed.
                for (const auto& [variant, advance] : construction->variants) {
                    glyph = variant;
                    if (advance >= minHeight)
                        break;
                }
            }
        }
        BoxPtr op = glyphBox(glyph, size(s));
        op->role = BoxRole::largeOperator;
        const qreal shift = (op->height - op->depth) / 2 - axis(s);
        auto box = makeBox();
        place(*box, 0, shift, op);
        box->width = op->width;
        // The italic correction is copied to the wrapper because scripts() and limits() read it
        // from the nucleus they are given.
        box->italic = op->italic;
        return box;
    }

    // TeX's rule for the size of \left and \right delimiters around content of this height and depth.
    qreal delimiterTarget(qreal height, qreal depth, Style s) const {
        const qreal a = axis(s);
        // Delimiters are centred on the axis, so the side of the content reaching further from it
        // sets the size. Height 13 and depth 5 with the axis at 3 give max(10, 8) = 10, and at an
        // em of 16 the target is max(18.02, 12) = 18.02.
        const qreal delta = std::max(height - a, depth + a);
        return std::max(2 * delta * 0.901, 2 * delta - 0.5 * em(s));
    }

    BoxPtr leftRight(const MathNode& node, Style s) {
        BoxPtr inner = list(node.body, s);
        const qreal target = delimiterTarget(inner->height, inner->depth, s);
        const bool hasMiddle = std::any_of(node.body.begin(), node.body.end(), [](const MathNode& n) {
            return n.kind == NodeKind::sizedDelimiter && n.sizeLevel < 0;
        });
        // The delimiter size depends on the content's height, and middle delimiters depend on that
        // size. The body is therefore laid out again with the target known, which was measured
        // with the middle delimiters left out.
        if (hasMiddle)
            inner = list(node.body, s, target);
        return hpack({delimiter(node.leftDelim, target, s), inner, delimiter(node.rightDelim, target, s)});
    }

    // A delimiter at least `target` tall, centred on the math axis.
    BoxPtr delimiter(const QString& token, qreal target, Style s) {
        const auto codePoint = delimiterCodePoint(token);
        if (!codePoint)
            throw MathLayoutError("not a delimiter");
        // Code point 0 stands for an invisible delimiter, which leaves a thin space in place of a
        // glyph.
        if (*codePoint == 0)
            return kern(0.12 * em(s));
        BoxPtr glyph = stretchVertical(requireGlyph(*codePoint), target, s);
        // Moves the glyph's vertical middle onto the axis. With height 12, depth 4 and the axis at
        // 3 the shift is 1, so the ink runs from 11 above to 5 below the baseline, centred at 3
        // above.
        const qreal shift = (glyph->height - glyph->depth) / 2 - axis(s);
        auto box = makeBox();
        box->role = BoxRole::delimiter;
        place(*box, 0, shift, glyph);
        box->width = glyph->width;
        return box;
    }

    // The smallest size variant of a glyph that covers `target` vertically, else an assembly of its parts.
    BoxPtr stretchVertical(quint32 glyph, qreal target, Style s) {
        const qreal px = size(s);
        const qreal scale = px / font_.unitsPerEm();
        const auto* construction = font_.verticalConstruction(glyph);
        BoxPtr base = glyphBox(glyph, px);
        if (!construction || base->height + base->depth >= target)
            return base;
        BoxPtr best = base;
        // The variants are expected in growing order, as the first that is large enough is taken.
        // If none is and the font offers no assembly, the last one is returned although it is
        // shorter than the target.
        for (const auto& [variant, advance] : construction->variants) {
            best = glyphBox(variant, px);
            if (advance * scale >= target)
                return best;
        }
        if (construction->assembly.empty())
            return best;
        return assemble(construction->assembly, target, px, true);
    }

    BoxPtr stretchHorizontal(quint32 glyph, qreal target, Style s) {
        const qreal px = size(s);
        const qreal scale = px / font_.unitsPerEm();
        const auto* construction = font_.horizontalConstruction(glyph);
        BoxPtr base = glyphBox(glyph, px);
        if (!construction)
            return base;
        // The base glyph's own width is not compared with the target here; it is returned when the
        // font offers neither variants nor an assembly.
        BoxPtr best = base;
        for (const auto& [variant, advance] : construction->variants) {
            best = glyphBox(variant, px);
            if (advance * scale >= target)
                return best;
        }
        if (construction->assembly.empty())
            return best;
        return assemble(construction->assembly, target, px, false);
    }

    // Builds a long glyph from parts, repeating the extender parts until the sequence is long
    // enough at minimum overlap, then increasing the overlaps to take back the excess. Vertical
    // assemblies grow upwards from the baseline in the order of the parts, horizontal ones to the
    // right.
    BoxPtr assemble(const std::vector<GlyphPart>& parts, qreal target, qreal px, bool vertical) {
        const qreal scale = px / font_.unitsPerEm();
        const qreal minOverlap = font_.minConnectorOverlap() * scale;
        std::vector<const GlyphPart*> sequence;
        // Extenders are repeated equally, from no copies up to 63, which bounds the work for huge
        // targets; beyond that the result stays shorter than the target.
        for (int repeats = 0; repeats < 64; ++repeats) {
            sequence.clear();
            for (const auto& part : parts) {
                const int count = part.extender ? repeats : 1;
                for (int i = 0; i < count; ++i)
                    sequence.push_back(&part);
            }
            qreal length = 0;
            for (const auto* part : sequence)
                length += part->fullAdvance * scale;
            // Joins number one less than the parts, and the max keeps an empty sequence from
            // counting as minus one join. A target that no repetition can change, for want of
            // extenders, ends the loop at once.
            length -= minOverlap * std::max<qsizetype>(0, qsizetype(sequence.size()) - 1);
            if (length >= target || !std::any_of(parts.begin(), parts.end(), [](const GlyphPart& p) { return p.extender; }))
                break;
        }
        if (sequence.empty())
            throw MathLayoutError("empty glyph assembly");
        qreal natural = 0;
        for (const auto* part : sequence)
            natural += part->fullAdvance * scale;
        const qsizetype joins = qsizetype(sequence.size()) - 1;
        // Spreads the excess over the joins. Three parts of 10 with minimum overlap 1 and target
        // 24 have 2 joins, so extra is (30 - 2 - 24) / 2 = 2; an overlap of 3 at each join brings
        // the length to 24.
        qreal extra = joins > 0 ? std::max(0.0, (natural - minOverlap * joins - target) / joins) : 0;

        auto box = makeBox();
        qreal offset = 0;
        for (size_t i = 0; i < sequence.size(); ++i) {
            const GlyphPart& part = *sequence[i];
            BoxPtr glyph = glyphBox(part.glyph, px);
            const QRectF ink = font_.inkBounds(part.glyph, px);
            if (vertical)
                place(*box, 0, -offset - ink.bottom(), glyph);
            else
                place(*box, offset - ink.left(), 0, glyph);
            if (i + 1 < sequence.size()) {
                const GlyphPart& next = *sequence[i + 1];
                const qreal maxOverlap = std::min(part.endConnector, next.startConnector) * scale;
                // An overlap cannot exceed the shorter of the two connectors that meet, so an
                // assembly may come out longer than the target. The inner max keeps the clamp's
                // bounds in order when a connector is shorter than the minimum overlap.
                const qreal overlap = std::clamp(minOverlap + extra, minOverlap, std::max(minOverlap, maxOverlap));
                offset += part.fullAdvance * scale - overlap;
            }
        }
        if (vertical) {
            box->depth = std::max(0.0, box->depth);
        }
        return box;
    }

    BoxPtr accent(const MathNode& node, Style s) {
        const auto& c = font_.constants();
        // The body is cramped, which keeps superscripts beneath the accent lower.
        BoxPtr body = list(node.body, s.crampedStyle());
        const quint32 accentGlyph = requireGlyph(node.accent);
        const bool arrow = node.accent >= 0x2190 && node.accent <= 0x21FF;
        BoxPtr mark = node.stretchy ? stretchHorizontal(accentGlyph, body->width, s) : glyphBox(accentGlyph, size(s));
        mark = withRole(mark, BoxRole::accent);
        const QRectF ink = markInk(*mark);
        auto box = makeBox();
        place(*box, 0, 0, body);
        // Single characters carry their own attachment point; wider bodies use their middle.
        qreal bodyAttach = body->width / 2;
        const MathNode* single = node.body.size() == 1 ? &node.body.front() : nullptr;
        // The body is a list box even for one symbol, so the glyph is looked up among its
        // children. A symbol that fell back to the text font has no glyph and keeps the middle of
        // its width.
        if (single && single->kind == NodeKind::symbol && body->children.size() == 1) {
            const auto& child = body->children.front().box;
            if (child->kind == BoxKind::glyph) {
                if (auto attach = font_.topAccentAttachment(child->glyph))
                    bodyAttach = *attach * child->pixelSize / font_.unitsPerEm();
                else
                    bodyAttach = (child->width + child->italic) / 2;
            }
        }
        qreal markAttach = ink.center().x();
        if (!node.stretchy && mark->kind == BoxKind::glyph) {
            if (auto attach = font_.topAccentAttachment(mark->glyph))
                markAttach = *attach * size(s) / font_.unitsPerEm();
        }
        qreal y;
        // Arrows and stretched marks are set by their ink, with a gap above the body. Ordinary
        // accents are drawn to fit a letter of accentBaseHeight, so they rise by the excess alone:
        // with a base height of 8, a body 12 high lifts the mark by 4 and one 6 high leaves it in
        // place.
        if (arrow || node.stretchy) {
            const qreal gap = units(c.overbarVerticalGap, s) / 2;
            y = -(body->height + gap) - ink.bottom();
        } else {
            y = -std::max(0.0, body->height - units(c.accentBaseHeight, s));
        }
        place(*box, bodyAttach - markAttach, y, mark);
        // The mark may overhang the body, but the accented box keeps the body's width so that
        // spacing to its neighbours does not change.
        box->width = body->width;
        box->italic = body->italic;
        return box;
    }

    // The ink rectangle of a mark relative to its own origin.
    QRectF markInk(const MathBox& mark) const {
        if (mark.kind == BoxKind::glyph)
            return font_.inkBounds(mark.glyph, mark.pixelSize);
        return QRectF(0, -mark.height, mark.width, mark.height + mark.depth);
    }

    BoxPtr overline(const MathNode& node, Style s) {
        const auto& c = font_.constants();
        BoxPtr body = list(node.body, s.crampedStyle());
        const qreal gap = units(c.overbarVerticalGap, s);
        const qreal thickness = units(c.overbarRuleThickness, s);
        auto box = makeBox();
        place(*box, 0, 0, body);
        place(*box, 0, -(body->height + gap), rule(body->width, thickness));
        // Blank room above the rule, added after placing so that it counts towards the height
        // without moving anything.
        box->height += units(c.overbarExtraAscender, s);
        box->width = body->width;
        return box;
    }

    BoxPtr underline(const MathNode& node, Style s) {
        const auto& c = font_.constants();
        BoxPtr body = list(node.body, s);
        const qreal gap = units(c.underbarVerticalGap, s);
        const qreal thickness = units(c.underbarRuleThickness, s);
        auto box = makeBox();
        place(*box, 0, 0, body);
        // The rule extends upwards from its baseline, so the thickness is added to leave the full
        // gap between the body and its upper edge.
        place(*box, 0, body->depth + gap + thickness, rule(body->width, thickness));
        box->depth += units(c.underbarExtraDescender, s);
        box->width = body->width;
        return box;
    }

    BoxPtr overUnder(const MathNode& node, Style s) {
        const auto& c = font_.constants();
        if (node.atomClass == AtomClass::rel && node.stretchy) {
            // \xrightarrow: an arrow as wide as its labels, labels above and below.
            BoxPtr upper = list(node.upper, s.superscript());
            BoxPtr lower = node.lower.empty() ? nullptr : list(node.lower, s.subscript());
            // The arrow extends 0.3 em beyond the wider label on both sides.
            const qreal width = std::max(upper->width, lower ? lower->width : 0.0) + 0.6 * em(s);
            BoxPtr arrow = stretchHorizontal(requireGlyph(node.accent), width, s);
            return limits(centred(arrow, width), upper, lower, s);
        }
        BoxPtr body = list(node.body, s);
        if (node.stretchy) {
            // The brace becomes part of the returned box's height or depth, so a label attached
            // afterwards as a limit clears the brace and not just the body.
            BoxPtr brace = stretchHorizontal(requireGlyph(node.accent), body->width, s);
            const QRectF ink = markInk(*brace);
            const qreal gap = units(c.overbarVerticalGap, s) / 2;
            auto box = makeBox();
            place(*box, 0, 0, body);
            const qreal x = (body->width - ink.width()) / 2 - ink.left();
            // This code point is the top curly bracket; other marks are placed below the body.
            if (node.accent == 0x23DE)
                place(*box, x, -(body->height + gap) - ink.bottom(), brace);
            else
                place(*box, x, body->depth + gap - ink.top(), brace);
            box->width = body->width;
            return box;
        }
        return limits(body, node.upper.empty() ? nullptr : list(node.upper, s.superscript()),
                      node.lower.empty() ? nullptr : list(node.lower, s.subscript()), s);
    }

    static BoxPtr centred(const BoxPtr& box, qreal width) {
        auto wrapper = makeBox();
        // An arrow wider than asked starts at zero, and the wrapper then takes the arrow's width.
        place(*wrapper, std::max(0.0, (width - box->width) / 2), 0, box);
        wrapper->width = std::max(width, box->width);
        return wrapper;
    }

    BoxPtr matrix(const MathNode& node, Style s) {
        const QString& env = node.environment;
        const bool aligned = env == QLatin1String("aligned") || env.startsWith(QLatin1String("align")) ||
                             env == QLatin1String("split");
        const bool gathered = env.startsWith(QLatin1String("gather"));
        const bool cases = env.endsWith(QLatin1String("cases"));
        Style cellStyle{MathStyle::text, s.cramped};
        if (aligned || gathered || env == QLatin1String("dcases"))
            cellStyle.style = MathStyle::display;
        if (env == QLatin1String("smallmatrix"))
            cellStyle.style = MathStyle::script;
        // Tested last so that it overrides the environment's choice: a matrix inside a script
        // keeps the script's size even where display cells would otherwise be used.
        if (s.isScript())
            cellStyle.style = s.style;

        size_t columns = 0;
        for (const auto& row : node.rows)
            columns = std::max(columns, row.size());
        auto alignOf = [&](size_t column) -> QChar {
            // Columns alternate right and left, so the two halves of a pair meet at the alignment
            // point. The columnAlign setting applies to neither this case nor the cases
            // environments.
            if (aligned)
                return column % 2 == 0 ? QLatin1Char('r') : QLatin1Char('l');
            if (cases)
                return QLatin1Char('l');
            if (column < size_t(node.columnAlign.size()))
                return node.columnAlign.at(qsizetype(column));
            return QLatin1Char('c');
        };

        // matrixCells() fills these in, and it needs one entry per column of the longest row. All
        // cells must be laid out before the first is placed, since a column's width may come from
        // the last row.
        std::vector<qreal> widths(columns, 0);
        const std::vector<std::vector<BoxPtr>> cells = matrixCells(node, aligned, cellStyle, widths);

        const qreal unit = em(s);
        const qreal stretch = cases ? 1.2 : 1.0;
        // Minimum row extents keep baselines evenly spaced when cells are small. At an em of 10 px
        // a row is at least 8.4 + 3.6 = 12 px, or 14.4 px in a cases environment.
        const qreal strutHeight = 0.84 * unit * stretch * (cellStyle.isScript() ? 0.7 : 1.0);
        const qreal strutDepth = 0.36 * unit * stretch * (cellStyle.isScript() ? 0.7 : 1.0);
        const qreal rowGap = aligned || gathered ? 0.3 * unit : 0;
        auto columnGap = [&](size_t column) -> qreal {
            // No gap inside a right-left pair and 2 em after it, which separates side-by-side
            // equations.
            if (aligned)
                return column % 2 == 1 ? 2 * unit : 0;
            if (env == QLatin1String("smallmatrix"))
                return 0.5 * unit;
            return unit;
        };

        auto grid = makeBox();
        qreal y = 0;  // top of the current row, downwards from the grid's top
        for (size_t r = 0; r < cells.size(); ++r) {
            qreal height = strutHeight;
            qreal depth = strutDepth;
            for (const auto& cell : cells[r]) {
                height = std::max(height, cell->height);
                depth = std::max(depth, cell->depth);
            }
            const qreal baseline = y + height;
            qreal x = 0;
            for (size_t column = 0; column < columns; ++column) {
                if (column < cells[r].size()) {
                    const auto& cell = cells[r][column];
                    const QChar align = alignOf(column);
                    const qreal free = widths[column] - cell->width;
                    const qreal cx = align == QLatin1Char('l') ? x : align == QLatin1Char('r') ? x + free : x + free / 2;
                    // Pushed directly rather than through place(), because y still counts from the
                    // grid's top and the extents are set after the final shift.
                    grid->children.push_back({cx, baseline, cell});
                }
                // The column is advanced over even when a short row has no cell for it. The gap is
                // left out after the last column.
                x += widths[column] + (column + 1 < columns ? columnGap(column) : 0);
            }
            grid->width = std::max(grid->width, x);
            y = baseline + depth + (r + 1 < cells.size() ? rowGap : 0);
        }
        // Centre the grid on the math axis.
        const qreal top = axis(s) + y / 2;
        for (auto& child : grid->children)
            child.y -= top;
        grid->height = top;
        grid->depth = y - top;

        return delimited(node, grid, s);
    }

    // The boxes of each row's cells, in the cell style; `widths` grows to the widest of each
    // column.
    std::vector<std::vector<BoxPtr>> matrixCells(const MathNode& node, bool aligned, Style cellStyle,
                                                 std::vector<qreal>& widths) {
        std::vector<std::vector<BoxPtr>> cells;
        for (const auto& row : node.rows) {
            std::vector<BoxPtr> boxes;
            for (size_t column = 0; column < row.size(); ++column) {
                // Copied because an atom may be inserted, which must not alter the formula being
                // laid out.
                MathList content = row[column];
                // An aligned right-hand side starts after an empty atom, so "= x" keeps its relation spacing.
                if (aligned && column % 2 == 1) {
                    MathNode empty;
                    empty.kind = NodeKind::group;
                    content.insert(content.begin(), empty);
                }
                BoxPtr cell = withRole(list(content, cellStyle), BoxRole::matrixCell);
                widths[column] = std::max(widths[column], cell->width);
                boxes.push_back(cell);
            }
            cells.push_back(std::move(boxes));
        }
        return cells;
    }

    // The grid between the environment's delimiters, grown to its height; "." is none.
    BoxPtr delimited(const MathNode& node, const BoxPtr& grid, Style s) {
        // Without delimiters the grid is returned bare. If just one side has a delimiter, the
        // small padding is still added on both.
        if (node.leftDelim == QLatin1String(".") && node.rightDelim == QLatin1String("."))
            return grid;
        const qreal unit = em(s);
        const qreal target = delimiterTarget(grid->height, grid->depth, s);
        std::vector<BoxPtr> parts;
        if (node.leftDelim != QLatin1String("."))
            parts.push_back(delimiter(node.leftDelim, target, s));
        parts.push_back(kern(0.1 * unit));
        parts.push_back(grid);
        parts.push_back(kern(0.1 * unit));
        if (node.rightDelim != QLatin1String("."))
            parts.push_back(delimiter(node.rightDelim, target, s));
        return hpack(parts);
    }
};

// Walks the tree parent first, adding up offsets so the results are in the root's coordinates. For
// nested matches the outer box precedes the inner one.
void collect(const MathBox& box, qreal x, qreal y, BoxRole role, std::vector<FoundBox>& into) {
    if (box.role == role)
        into.push_back({QRectF(x, y - box.height, box.width, box.height + box.depth), y, &box});
    for (const auto& child : box.children)
        collect(*child.box, x + child.x, y + child.y, role, into);
}

}  // namespace

// The origin is the left end of the root's baseline, so boxes above the baseline have negative y.
// Hidden boxes are reported too, and the result is empty when nothing has the role.
std::vector<FoundBox> findBoxes(const MathBox& root, BoxRole role) {
    std::vector<FoundBox> found;
    collect(root, 0, 0, role, found);
    return found;
}

// Starts uncramped with a new Layout, so the nesting count begins at zero for each formula. A
// MathLayoutError raised on the way passes to the caller, and no partial tree is returned.
BoxPtr layoutFormula(const MathList& list, MathStyle style, qreal pixelSize, const MathFont& font) {
    Layout layout(font, pixelSize);
    return layout.list(list, {style, false});
}

}  // namespace idealoom::math
