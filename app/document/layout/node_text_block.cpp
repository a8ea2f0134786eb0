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

namespace {

// The first n units of the text, never cut between the two halves of a surrogate pair.
QString firstUnits(const QString& text, qsizetype n) {
    if (n >= text.size())
        return text;
    return text.left(text.at(n - 1).isHighSurrogate() ? n - 1 : n);
}

// A line-limited block starts from this many characters and takes more only while its lines use
// all it took: a few lines of a node box never need more, however long the text.
constexpr qsizetype firstPart = 1024;

struct LaidOutPart {
    std::shared_ptr<QTextLayout> layout;
    QString shown;
    qreal height = 0;
    int lines = 0;
    qsizetype end = 0;
};

LaidOutPart layOutPart(QString shown, const QFont& font, qreal maxWidth, int maxLines) {
    LaidOutPart part;
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    part.layout = std::make_shared<QTextLayout>(shown, font);
    part.shown = std::move(shown);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    part.layout->setTextOption(option);
    part.layout->beginLayout();
    while (maxLines <= 0 || part.lines < maxLines) {
        QTextLine line = part.layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(maxWidth);
        line.setPosition(QPointF(0, part.height));
        // QTextLine::height() rounds up; ascent plus descent is the font's own fractional height.
        part.height += line.ascent() + line.descent();
        part.end = line.textStart() + line.textLength();
        ++part.lines;
    }
    part.layout->endLayout();
    return part;
}

}  // namespace

QString NodeTextBlock::shownPart(const QString& text) {
    return firstUnits(text, shownLimit);
}

NodeTextBlock NodeTextBlock::layOut(const QString& text, const QFont& font, qreal maxWidth, int maxLines) {
    NodeTextBlock block;
    block.text = text;
    block.font = font;
    const QString limited = shownPart(text);
    // The lines of a part that they do not use up are the lines of the whole text: the line breaks
    // inside them never look past where the last one ends.
    qsizetype taken = maxLines > 0 ? firstPart : limited.size();
    LaidOutPart part;
    for (;;) {
        part = layOutPart(firstUnits(limited, taken), font, maxWidth, maxLines);
        if (part.end < part.shown.size() || part.shown.size() >= limited.size())
            break;
        taken *= 8;
    }
    if (part.lines == 0)
        return block;
    const bool partCut = part.end < part.shown.size();
    block.truncated = partCut || limited.size() < text.size();
    const bool onOneLine = part.lines == 1 && !partCut;
    const qreal natural = onOneLine ? part.layout->lineAt(0).naturalTextWidth()
                          : part.shown.contains(QChar::LineSeparator) ? naturalWidth(part.shown, font)
                                                                      : maxWidth;
    block.size = QSizeF(std::min(natural, maxWidth), part.height);
    block.laidOut = true;
    block.layout = std::move(part.layout);
    return block;
}

}  // namespace idealoom
