/*
 * Turns colour texts into QColor and back, collecting hex digits into one 32-bit number.
 */
#include "core/models/color_text.h"

namespace idealoom {

namespace {

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

}  // namespace

std::optional<QColor> parseColorText(QStringView text) {
    quint32 value = 0;
    int digits = 0;
    for (QChar c : text) {
        if (c == u'#')
            continue;
        const int v = hexValue(c);
        // Stopping at the ninth digit keeps the shift below from pushing earlier digits out of the
        // 32 bits.
        if (v < 0 || ++digits > 8)
            return std::nullopt;
        value = (value << 4) | static_cast<quint32>(v);
    }
    // "#FF8000" gives 0xFF8000 and gets full alpha; "#80FF8000" has eight digits, so its 80 is the
    // alpha.
    if (digits == 6)
        return QColor::fromRgb(static_cast<QRgb>(0xFF000000u | value));
    if (digits == 8)
        return QColor::fromRgba(static_cast<QRgb>(value));
    return std::nullopt;
}

QString colorText(const QColor& color) {
    const QRgb rgb = color.rgb();
    // Padding to six digits matters for dark colours: pure blue is 0xFF and must become "#0000FF".
    return QStringLiteral("#%1").arg(rgb & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
}

}  // namespace idealoom
