/*
 * Loads the math font and answers layout's questions about it. `instance` tries a list of folders,
 * `fromFile` opens the font, and `parse` reads its MATH table through a bounds-checked reader into
 * constants and hashes keyed by glyph. Those values stay in font design units, while `rawFont` and
 * `inkBounds` work at a pixel size and fill their caches on demand.
 */
#include "widgets/math/math_font.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMutex>
#include <QPainterPath>

namespace idealoom::math {

namespace {

constexpr auto fontFileName = "latinmodern-math.otf";

QString& searchFolder() {
    // Outside the state scope, like the font below: formulas are laid out on worker threads too.
    static QString folder;
    return folder;
}

// Bounds-checked big-endian reads: a damaged table gives zeros instead of reading past its end.
class TableReader {
public:
    // Only a reference is kept, so the bytes must outlive the reader.
    explicit TableReader(const QByteArray& data) : data_(data) {}
    bool has(qsizetype offset, qsizetype length) const { return offset >= 0 && offset + length <= data_.size(); }
    quint16 u16(qsizetype offset) const {
        if (!has(offset, 2))
            return 0;
        const auto* p = reinterpret_cast<const uchar*>(data_.constData()) + offset;
        return quint16((p[0] << 8) | p[1]);
    }
    // The same 16 bits read as two's complement: 0xFFFE becomes -2.
    qint16 s16(qsizetype offset) const { return qint16(u16(offset)); }

    // The glyphs a coverage table lists, in coverage index order.
    std::vector<quint32> coverage(qsizetype offset) const {
        std::vector<quint32> glyphs;
        const quint16 format = u16(offset);
        const quint16 count = u16(offset + 2);
        if (format == 1) {
            for (quint16 i = 0; i < count; ++i)
                glyphs.push_back(u16(offset + 4 + 2 * i));
        } else if (format == 2) {
            // Each range is a first glyph, a last glyph and the coverage index of the first.
            // Glyphs 40 to 42 with start index 5 fill places 5, 6 and 7.
            for (quint16 i = 0; i < count; ++i) {
                const qsizetype record = offset + 4 + 6 * i;
                const quint16 start = u16(record);
                const quint16 end = u16(record + 2);
                const quint16 startIndex = u16(record + 4);
                // A reversed range has no positive length to resize by.
                if (end < start)
                    continue;
                if (glyphs.size() < size_t(startIndex) + (end - start + 1))
                    glyphs.resize(size_t(startIndex) + (end - start + 1));
                // The counter is wider than the 16-bit bounds, so a range ending at 65535 still
                // terminates.
                for (quint32 g = start; g <= end; ++g)
                    glyphs[startIndex + (g - start)] = g;
            }
        }
        return glyphs;
    }

private:
    const QByteArray& data_;
};

// The MathConstants table at `k`: four percentages and heights, then value records.
MathConstants readConstants(const TableReader& r, qsizetype k) {
    MathConstants c;
    // These four are plain 16-bit fields, so they are read at their own offsets and not through
    // `value`.
    c.scriptPercentScaleDown = r.s16(k + 0);
    c.scriptScriptPercentScaleDown = r.s16(k + 2);
    c.delimitedSubFormulaMinHeight = r.u16(k + 4);
    c.displayOperatorMinHeight = r.u16(k + 6);
    // From here on each constant is a value record of four bytes (value, device table offset).
    auto value = [&](int index) { return int(r.s16(k + 8 + 4 * index)); };
    // Record 1 sits at k + 12. Numbers missing from the sequence below, such as 0, 3 and 24 to 27,
    // are records that `MathConstants` has no field for.
    c.axisHeight = value(1);
    c.accentBaseHeight = value(2);
    c.subscriptShiftDown = value(4);
    c.subscriptTopMax = value(5);
    c.subscriptBaselineDropMin = value(6);
    c.superscriptShiftUp = value(7);
    c.superscriptShiftUpCramped = value(8);
    c.superscriptBottomMin = value(9);
    c.superscriptBaselineDropMax = value(10);
    c.subSuperscriptGapMin = value(11);
    c.superscriptBottomMaxWithSubscript = value(12);
    c.spaceAfterScript = value(13);
    c.upperLimitGapMin = value(14);
    c.upperLimitBaselineRiseMin = value(15);
    c.lowerLimitGapMin = value(16);
    c.lowerLimitBaselineDropMin = value(17);
    c.stackTopShiftUp = value(18);
    c.stackTopDisplayStyleShiftUp = value(19);
    c.stackBottomShiftDown = value(20);
    c.stackBottomDisplayStyleShiftDown = value(21);
    c.stackGapMin = value(22);
    c.stackDisplayStyleGapMin = value(23);
    c.fractionNumeratorShiftUp = value(28);
    c.fractionNumeratorDisplayStyleShiftUp = value(29);
    c.fractionDenominatorShiftDown = value(30);
    c.fractionDenominatorDisplayStyleShiftDown = value(31);
    c.fractionNumeratorGapMin = value(32);
    c.fractionNumDisplayStyleGapMin = value(33);
    c.fractionRuleThickness = value(34);
    c.fractionDenominatorGapMin = value(35);
    c.fractionDenomDisplayStyleGapMin = value(36);
    c.overbarVerticalGap = value(39);
    c.overbarRuleThickness = value(40);
    c.overbarExtraAscender = value(41);
    c.underbarVerticalGap = value(42);
    c.underbarRuleThickness = value(43);
    c.underbarExtraDescender = value(44);
    c.radicalVerticalGap = value(45);
    c.radicalDisplayStyleVerticalGap = value(46);
    c.radicalRuleThickness = value(47);
    c.radicalExtraAscender = value(48);
    c.radicalKernBeforeDegree = value(49);
    c.radicalKernAfterDegree = value(50);
    // This percentage follows the 51 value records, at k + 212, and is a plain 16-bit field again.
    c.radicalDegreeBottomRaisePercent = r.s16(k + 8 + 4 * 51);
    return c;
}

// Italic corrections and accent attachments share this layout: a coverage offset relative to the
// table itself, a count, then four-byte value records of which only the value is read. The shorter
// of count and coverage ends the loop.
void readValueTable(const TableReader& r, qsizetype at, QHash<quint32, int>& into) {
    if (at <= 0)
        return;
    const auto glyphs = r.coverage(at + r.u16(at));
    const quint16 count = r.u16(at + 2);
    for (quint16 i = 0; i < count && i < glyphs.size(); ++i) into.insert(glyphs[i], r.s16(at + 4 + 4 * i));
}

// One glyph's larger variants and, where it has one, the assembly of parts that stretches it.
GlyphConstruction readConstruction(const TableReader& r, qsizetype at) {
    GlyphConstruction construction;
    // An offset of zero means the glyph has no assembly.
    const quint16 assemblyAt = r.u16(at);
    const quint16 variantCount = r.u16(at + 2);
    for (quint16 i = 0; i < variantCount; ++i)
        construction.variants.emplace_back(r.u16(at + 4 + 4 * i), r.u16(at + 6 + 4 * i));
    if (assemblyAt) {
        // The assembly offset counts from this construction, not from the start of the variants
        // table.
        const qsizetype a = at + assemblyAt;
        // The count comes after a four-byte value record, which is not read. Parts are ten bytes
        // each, and bit 0 of the last field marks an extender, a part that may be repeated.
        const quint16 partCount = r.u16(a + 4);
        for (quint16 i = 0; i < partCount; ++i) {
            const qsizetype p = a + 6 + 10 * i;
            construction.assembly.push_back(
                {r.u16(p), r.u16(p + 2), r.u16(p + 4), r.u16(p + 6), (r.u16(p + 8) & 1) != 0});
        }
    }
    return construction;
}

// The constructions of one direction: a coverage of glyphs and an offset for each, from `v`.
void readConstructions(const TableReader& r, qsizetype v, quint16 coverageAt, quint16 count,
                       qsizetype offsetsAt, QHash<quint32, GlyphConstruction>& into) {
    if (!coverageAt)
        return;
    // The coverage offset and the construction offsets all count from `v`. The n-th covered glyph
    // belongs to the n-th offset.
    const auto glyphs = r.coverage(v + coverageAt);
    for (quint16 i = 0; i < count && i < glyphs.size(); ++i)
        into.insert(glyphs[i], readConstruction(r, v + r.u16(offsetsAt + 2 * i)));
}

}  // namespace

// Takes effect only before the first call of `instance`, which keeps its result from then on.
void MathFont::setSearchFolder(const QString& folder) { searchFolder() = folder; }

std::shared_ptr<const MathFont> MathFont::instance() {
    static QMutex mutex;
    static std::shared_ptr<const MathFont> font;
    static bool tried = false;
    // The lock is held through loading, so threads that arrive meanwhile wait and get the same
    // font.
    QMutexLocker lock(&mutex);
    if (tried)
        return font;
    // Set before the search, so a failed one is remembered too and later calls return null without
    // touching the disk.
    tried = true;
    QStringList folders;
    if (!searchFolder().isEmpty())
        folders << searchFolder();
    const QString appDir = QCoreApplication::applicationDirPath();
    folders << appDir + "/data/fonts" << appDir + "/../data/fonts" << appDir + "/../../data/fonts";
    for (const QString& folder : folders) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(fontFileName);
        if (!QFileInfo::exists(path))
            continue;
        // A file that exists but does not load as a math font leaves `font` null, and the next
        // folder is tried.
        font = fromFile(path);
        if (font)
            break;
    }
    return font;
}

std::shared_ptr<const MathFont> MathFont::fromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    // The constructor is private, so `std::make_shared` could not reach it.
    std::shared_ptr<MathFont> font(new MathFont);
    font->data_ = file.readAll();
    font->base_ = QRawFont(font->data_, 20, QFont::PreferNoHinting);
    if (!font->base_.isValid())
        return nullptr;
    font->unitsPerEm_ = int(font->base_.unitsPerEm());
    // `inkBounds` divides by this value, and the next font uses it as its pixel size.
    if (font->unitsPerEm_ <= 0)
        return nullptr;
    // At this size one pixel equals one design unit, so glyph outlines measured with it come out
    // in design units.
    font->unitSized_ = QRawFont(font->data_, font->unitsPerEm_, QFont::PreferNoHinting);
    font->family_ = font->base_.familyName();
    // A font without a MATH table yields empty data here, which fails the header check in `parse`.
    if (!font->parse(font->base_.fontTable("MATH")))
        return nullptr;
    // Text inside formulas is set with QFont, which needs the family registered.
    QFontDatabase::addApplicationFontFromData(font->data_);
    return font;
}

bool MathFont::parse(const QByteArray& table) {
    const TableReader r(table);
    // The header is a version of two 16-bit numbers and three 16-bit offsets, ten bytes in all.
    // Only the major version is checked.
    if (!r.has(0, 10) || r.u16(0) != 1)
        return false;
    const qsizetype constantsAt = r.u16(4);
    const qsizetype glyphInfoAt = r.u16(6);
    const qsizetype variantsAt = r.u16(8);

    constants_ = readConstants(r, constantsAt);
    if (glyphInfoAt > 0) {
        // Both offsets count from the glyph info table, and zero means that the table is absent.
        const quint16 italicsAt = r.u16(glyphInfoAt);
        const quint16 accentsAt = r.u16(glyphInfoAt + 2);
        if (italicsAt)
            readValueTable(r, glyphInfoAt + italicsAt, italics_);
        if (accentsAt)
            readValueTable(r, glyphInfoAt + accentsAt, accentAttachments_);
    }

    if (variantsAt > 0) {
        const qsizetype v = variantsAt;
        minConnectorOverlap_ = r.u16(v);
        const quint16 vertCoverage = r.u16(v + 2);
        const quint16 horizCoverage = r.u16(v + 4);
        const quint16 vertCount = r.u16(v + 6);
        const quint16 horizCount = r.u16(v + 8);
        readConstructions(r, v, vertCoverage, vertCount, v + 10, vertical_);
        // The two offset arrays lie back to back after ten bytes of header, so the horizontal one
        // starts after the vertical entries: with 3 of those, at v + 16.
        readConstructions(r, v, horizCoverage, horizCount, v + 10 + 2 * vertCount, horizontal_);
    }
    // Out-of-range reads give zero, so a truncated constants table is rejected here, as is a font
    // that leaves either value at zero.
    return constants_.axisHeight > 0 && constants_.fractionRuleThickness > 0;
}

// A size of 12.2 becomes key 49 and is served at 12.25, and the smallest size is a quarter pixel.
// The reference points into the cache, which a call with a new size changes, so copy the font to
// keep it.
const QRawFont& MathFont::rawFont(qreal pixelSize) const {
    // Sizes are cached in quarter pixels so that nearby sizes share one font.
    const int key = qMax(1, qRound(pixelSize * 4));
    auto it = sized_.find(key);
    if (it == sized_.end()) {
        QRawFont font = base_;
        font.setPixelSize(key / 4.0);
        it = sized_.insert(key, font);
    }
    return *it;
}

// The outline is measured once per glyph in design units and scaled for each request: with 1000
// units per em, a width of 500 at 20 pixels gives 10.
QRectF MathFont::inkBounds(quint32 glyph, qreal pixelSize) const {
    auto it = inkInUnits_.constFind(glyph);
    if (it == inkInUnits_.constEnd())
        it = inkInUnits_.insert(glyph, unitSized_.pathForGlyph(glyph).boundingRect());
    const qreal scale = pixelSize / unitsPerEm_;
    return QRectF(it->x() * scale, it->y() * scale, it->width() * scale, it->height() * scale);
}

quint32 MathFont::glyphFor(char32_t codePoint) const {
    if (auto it = glyphs_.constFind(codePoint); it != glyphs_.constEnd())
        return *it;
    const QString text = QString::fromUcs4(&codePoint, 1);
    const auto indexes = base_.glyphIndexesForString(text);
    // Anything but exactly one glyph index counts as missing. That 0 is cached as well, so the
    // lookup is not repeated.
    const quint32 glyph = indexes.size() == 1 ? indexes.first() : 0;
    glyphs_.insert(codePoint, glyph);
    return glyph;
}

int MathFont::italicCorrection(quint32 glyph) const { return italics_.value(glyph, 0); }

// Unlike `italicCorrection`, which gives 0 for an unlisted glyph, this tells a missing entry from
// a stored 0.
std::optional<int> MathFont::topAccentAttachment(quint32 glyph) const {
    if (auto it = accentAttachments_.constFind(glyph); it != accentAttachments_.constEnd())
        return *it;
    return std::nullopt;
}

// The pointer leads into a hash that is filled only while the font loads, so it stays valid as
// long as the font does. Null means that the glyph has no entry for this direction.
const GlyphConstruction* MathFont::verticalConstruction(quint32 glyph) const {
    auto it = vertical_.constFind(glyph);
    return it == vertical_.constEnd() ? nullptr : &*it;
}

const GlyphConstruction* MathFont::horizontalConstruction(quint32 glyph) const {
    auto it = horizontal_.constFind(glyph);
    return it == horizontal_.constEnd() ? nullptr : &*it;
}

}  // namespace idealoom::math
