#pragma once

#include <QFont>
#include <QSizeF>
#include <QString>
#include <memory>

class QTextLayout;

namespace idealoom {

// One run of text of a node box, laid out once for measuring and for painting, so that both
// see the same lines. `layout` holds the lines positioned from (0, 0); it is null after a failed
// layout, and then `size` is the caller's fallback.
struct NodeTextBlock {
    QString text;
    QFont font;
    QSizeF size;
    bool laidOut = false;
    bool truncated = false;  // the line limit cut text off: the painter ends the last line in "…"
    std::shared_ptr<const QTextLayout> layout;

    // Left to right, wrapping at word boundaries (anywhere inside an overlong word), at most
    // maxLines lines (0: no limit). The width is the natural one-line width, at most maxWidth.
    // Only the first shownLimit characters are ever laid out, and with a line limit only as many
    // as those lines take, so that the work is bounded whatever a stored text holds; `truncated`
    // tells that the whole text does not show.
    static NodeTextBlock layOut(const QString& text, const QFont& font, qreal maxWidth, int maxLines);

    // The import keeps a node's text to this many UTF-16 units; longer texts stored before still
    // open, shown (and measured) as their beginning.
    static constexpr qsizetype shownLimit = 65536;
    // The part of a text that decides its block: its first shownLimit units, whole surrogate pairs.
    static QString shownPart(const QString& text);
};

// The font at a size in logical pixels (fractional sizes kept).
QFont fontWithPixelSize(QFont font, qreal pixels);

}  // namespace idealoom
