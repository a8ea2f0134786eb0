#include "document/layout/node_text_block.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace idealoom {

namespace {

qreal logicalDpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInchY() : 96.0;
}

// Widest hard line without wrapping: what the text would need to stand on one line per paragraph.
qreal naturalWidth(const QString& text, const QFont& font) {
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (const QString& line : text.split(QChar::LineSeparator))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

}  // namespace

QFont fontWithPixelSize(QFont font, qreal pixels) {
    if (pixels > 0 && pixels == std::floor(pixels)) {
        font.setPixelSize(static_cast<int>(pixels));
        return font;
    }
    font.setPointSizeF(std::max<qreal>(pixels, 0.5) * 72.0 / logicalDpi());
    return font;
}

NodeTextBlock NodeTextBlock::layOut(const QString& text, const QFont& font, qreal maxWidth, int maxLines) {
    NodeTextBlock block;
    block.text = text;
    block.font = font;
    QString shown = text;
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    auto layout = std::make_shared<QTextLayout>(shown, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->beginLayout();
    qreal y = 0;
    int lines = 0;
    int end = 0;
    while (maxLines <= 0 || lines < maxLines) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(maxWidth);
        line.setPosition(QPointF(0, y));
        // QTextLine::height() rounds up; ascent plus descent is the font's own fractional height.
        y += line.ascent() + line.descent();
        end = line.textStart() + line.textLength();
        ++lines;
    }
    layout->endLayout();
    if (lines == 0)
        return block;
    block.truncated = end < shown.size();
    const bool onOneLine = lines == 1 && !block.truncated;
    const qreal natural = onOneLine ? layout->lineAt(0).naturalTextWidth()
                          : shown.contains(QChar::LineSeparator) ? naturalWidth(shown, font)
                                                                 : maxWidth;
    block.size = QSizeF(std::min(natural, maxWidth), y);
    block.laidOut = true;
    block.layout = std::move(layout);
    return block;
}

}  // namespace idealoom
