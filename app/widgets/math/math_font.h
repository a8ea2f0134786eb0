#pragma once

// The OpenType math font that formulas are set in, with the parts of its MATH table that layout
// needs: the constants, italic corrections, accent attachment points and the size variants and
// assemblies of stretchy glyphs.

#include <QByteArray>
#include <QHash>
#include <QRawFont>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace idealoom::math {

// Named after the MathConstants records; values in font design units.
struct MathConstants {
    int scriptPercentScaleDown = 70;
    int scriptScriptPercentScaleDown = 50;
    int delimitedSubFormulaMinHeight = 0;
    int displayOperatorMinHeight = 0;
    int axisHeight = 0;
    int accentBaseHeight = 0;
    int subscriptShiftDown = 0;
    int subscriptTopMax = 0;
    int subscriptBaselineDropMin = 0;
    int superscriptShiftUp = 0;
    int superscriptShiftUpCramped = 0;
    int superscriptBottomMin = 0;
    int superscriptBaselineDropMax = 0;
    int subSuperscriptGapMin = 0;
    int superscriptBottomMaxWithSubscript = 0;
    int spaceAfterScript = 0;
    int upperLimitGapMin = 0;
    int upperLimitBaselineRiseMin = 0;
    int lowerLimitGapMin = 0;
    int lowerLimitBaselineDropMin = 0;
    int stackTopShiftUp = 0;
    int stackTopDisplayStyleShiftUp = 0;
    int stackBottomShiftDown = 0;
    int stackBottomDisplayStyleShiftDown = 0;
    int stackGapMin = 0;
    int stackDisplayStyleGapMin = 0;
    int fractionNumeratorShiftUp = 0;
    int fractionNumeratorDisplayStyleShiftUp = 0;
    int fractionDenominatorShiftDown = 0;
    int fractionDenominatorDisplayStyleShiftDown = 0;
    int fractionNumeratorGapMin = 0;
    int fractionNumDisplayStyleGapMin = 0;
    int fractionRuleThickness = 0;
    int fractionDenominatorGapMin = 0;
    int fractionDenomDisplayStyleGapMin = 0;
    int overbarVerticalGap = 0;
    int overbarRuleThickness = 0;
    int overbarExtraAscender = 0;
    int underbarVerticalGap = 0;
    int underbarRuleThickness = 0;
    int underbarExtraDescender = 0;
    int radicalVerticalGap = 0;
    int radicalDisplayStyleVerticalGap = 0;
    int radicalRuleThickness = 0;
    int radicalExtraAscender = 0;
    int radicalKernBeforeDegree = 0;
    int radicalKernAfterDegree = 0;
    int radicalDegreeBottomRaisePercent = 0;
};

struct GlyphPart {
    quint32 glyph = 0;
    int startConnector = 0;
    int endConnector = 0;
    int fullAdvance = 0;
    bool extender = false;
};

struct GlyphConstruction {
    std::vector<std::pair<quint32, int>> variants;  // glyph and its advance along the stretch axis
    std::vector<GlyphPart> assembly;                // bottom to top, or left to right
};

class MathFont {
public:
    // The program's math font, loaded once; none when the font file is missing or has no MATH table.
    static std::shared_ptr<const MathFont> instance();
    // Loads a font file; none when it cannot be read or is no math font.
    static std::shared_ptr<const MathFont> fromFile(const QString& path);
    // Where `instance` looks first; tests point it at their data folder.
    static void setSearchFolder(const QString& folder);

    QString familyName() const { return family_; }
    int unitsPerEm() const { return unitsPerEm_; }
    const MathConstants& constants() const { return constants_; }
    int minConnectorOverlap() const { return minConnectorOverlap_; }

    // The font at one pixel size (cached).
    const QRawFont& rawFont(qreal pixelSize) const;
    // The exact ink rectangle of a glyph at a pixel size (y down from the baseline); the raw font's
    // own answer is rounded to whole pixels, too coarse for placing scripts and accents.
    QRectF inkBounds(quint32 glyph, qreal pixelSize) const;
    // Glyph index of a code point, 0 when the font lacks it.
    quint32 glyphFor(char32_t codePoint) const;
    int italicCorrection(quint32 glyph) const;
    std::optional<int> topAccentAttachment(quint32 glyph) const;
    const GlyphConstruction* verticalConstruction(quint32 glyph) const;
    const GlyphConstruction* horizontalConstruction(quint32 glyph) const;

private:
    MathFont() = default;
    bool parse(const QByteArray& mathTable);

    QByteArray data_;
    QString family_;
    int unitsPerEm_ = 1000;
    QRawFont base_;
    MathConstants constants_;
    int minConnectorOverlap_ = 0;
    QHash<quint32, int> italics_;
    QHash<quint32, int> accentAttachments_;
    QHash<quint32, GlyphConstruction> vertical_;
    QHash<quint32, GlyphConstruction> horizontal_;
    mutable QHash<int, QRawFont> sized_;
    mutable QHash<char32_t, quint32> glyphs_;
    mutable QHash<quint32, QRectF> inkInUnits_;
    QRawFont unitSized_;
};

}  // namespace idealoom::math
