/*
 * Registers the .ttf and .otf files lying directly in a folder, counting only those Qt accepts,
 * and builds the icon font with merging off, so a missing glyph is not borrowed from another font.
 */
#include "platform/ui/icon_font.h"

#include <QDir>
#include <QFontDatabase>

namespace idealoom::platform {

int loadBundledFonts(const QString& folder) {
    int loaded = 0;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files)) {
        if (QFontDatabase::addApplicationFont(dir.filePath(name)) >= 0)
            ++loaded;
    }
    return loaded;
}

QFont iconFont(int pixelSize) {
    QFont font(QStringLiteral("Material Icons"));
    font.setPixelSize(pixelSize);
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

}  // namespace idealoom::platform
