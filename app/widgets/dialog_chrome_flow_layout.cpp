/*
 * Places items left to right and starts a new line when the next one would pass the right edge.
 * place() does this walk both for measuring, where it only returns the height, and for
 * setGeometry(), where it also moves the items, so the same width gives the same line breaks in
 * both. Items that report themselves empty are skipped there.
 */
#include "widgets/dialog_chrome_flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace idealoom {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    // The layout owns its items; takeAt(0) gives null once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size())
        return nullptr;
    return items_.takeAt(index);
}

QSize FlowLayout::sizeHint() const {
    int width = 0;
    // Spacing is added only when there is width before it: items of 50 and 60 with spacing 8 give
    // 118.
    for (const QLayoutItem* item : items_) {
        if (!item->isEmpty())
            width += item->sizeHint().width() + (width > 0 ? spacing_ : 0);
    }
    width = std::min(width, preferredWidth_);
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), heightForWidth(width + m.left() + m.right())};
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items_)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    place(rect, true);
}

int FlowLayout::place(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int right = area.x() + std::max(area.width(), 1);
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    QList<QLayoutItem*> line;
    const auto closeLine = [&] {
        if (apply) {
            for (QLayoutItem* item : line) {
                const QSize size = item->sizeHint();
                const QRect box = item->geometry();
                item->setGeometry(QRect(QPoint(box.x(), y + (lineHeight - size.height()) / 2), size));
            }
        }
        line.clear();
    };
    for (QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        const QSize size = item->sizeHint();
        // An item wider than the area stays on a line that is still empty, so it leaves no blank
        // line above it.
        if (!line.isEmpty() && x + size.width() > right) {
            closeLine();
            x = area.x();
            y += lineHeight + spacing_;
            lineHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), size));
        line.append(item);
        x += size.width() + spacing_;
        lineHeight = std::max(lineHeight, size.height());
    }
    closeLine();
    return y + lineHeight - rect.y() + contentsMargins().bottom();
}

}  // namespace idealoom
