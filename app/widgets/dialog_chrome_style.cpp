#include "widgets/dialog_chrome_style.h"

#include "platform/ui/icon_font.h"

#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <utility>

#include "platform/theme/color_scheme.h"

namespace idealoom {

const platform::ColorScheme& chromeScheme(const QWidget* widget) {
    static const auto light = platform::ColorScheme::fromSeed(QColor::fromRgba(platform::idealoomSeedColor),
                                                              platform::Brightness::light);
    static const auto dark = platform::ColorScheme::fromSeed(QColor::fromRgba(platform::idealoomSeedColor),
                                                             platform::Brightness::dark);
    // The text colour, not the background: style sheets leave many backgrounds transparent.
    const QColor text = widget ? widget->palette().color(QPalette::WindowText) : QColor(Qt::black);
    return text.lightnessF() > 0.5 ? dark : light;
}

QFont materialIconFont(int pixelSize) { return platform::iconFont(std::max(pixelSize, 1)); }

QIcon glyphIcon(char16_t codePoint, const QColor& color, int pixelSize) {
    // The disabled glyph is the colour at 38 %, as disabled text is. Left to the style, a light
    // glyph on a dark theme would come out as light as the enabled one.
    QColor faint = color;
    faint.setAlphaF(0.38f * color.alphaF());
    QIcon icon;
    // Two resolutions so that the icon stays sharp on screens with a device pixel ratio of 2.
    for (const int ratio : {1, 2}) {
        for (const auto& [ink, mode] : {std::pair{color, QIcon::Normal}, std::pair{faint, QIcon::Disabled}}) {
            QPixmap pixmap(pixelSize * ratio, pixelSize * ratio);
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::TextAntialiasing);
            painter.setFont(materialIconFont(pixelSize));
            painter.setPen(ink);
            painter.drawText(QRectF(0, 0, pixelSize, pixelSize), Qt::AlignCenter, QString(QChar(codePoint)));
            painter.end();
            icon.addPixmap(pixmap, mode);
        }
    }
    return icon;
}

}  // namespace idealoom
