/*
 * Works out the size of a node's box and the place of each part inside it. The computation runs
 * from top to bottom: icons, text with its badges, tag chips, then the detail preview. A running y
 * gives each part its place, while a separate width and height collect what the content needs.
 * Margins, borders and limits are applied to those sums at the end, and an oval then enlarges the
 * finished box and moves its content along.
 */
#include "document/layout/node_box_layout.h"

#include <algorithm>
#include <cmath>

#include "core/models/mind_map_node.h"
#include "document/layout/strip_html_to_text.h"

namespace idealoom {

namespace {

constexpr qreal noteBadgeWidth = 16;
constexpr qreal linkBadgeWidth = 14;
constexpr qreal aiBadgeWidth = 14;
constexpr qreal iconGap = 2;
constexpr qreal chipFontSize = 9;
constexpr qreal chipPaddingX = 4;
constexpr qreal chipPaddingY = 1;
constexpr qreal chipGap = 3;
constexpr qreal chipRowGap = 2;
constexpr qreal tagsGap = 3;
constexpr qreal detailGap = 2;
constexpr int nodeTextLines = 4;
constexpr int detailLines = 2;

QFont mainTextFont(const QFont& base, const NodeStyle& style, qreal size, bool isRoot) {
    QFont font = fontWithPixelSize(base, size);
    font.setWeight(style.bold() || isRoot ? QFont::Bold : QFont::Normal);
    font.setItalic(style.italic());
    if (style.fontFamily())
        font.setFamilies({*style.fontFamily()});
    return font;
}

// Five tags give three labels and a final "+2"; three tags or fewer give no counter.
QStringList chipLabels(const ModelList<QString>& tags) {
    QStringList labels;
    const auto shown = std::min<std::size_t>(tags.size(), NodeBoxLayout::tagChipsShown);
    for (std::size_t i = 0; i < shown; ++i)
        labels << tags[i];
    if (tags.size() > NodeBoxLayout::tagChipsShown)
        labels << QStringLiteral("+%1").arg(tags.size() - NodeBoxLayout::tagChipsShown);
    return labels;
}

// Moves each placed rectangle by the same offset. A part newly added to the box has to be moved
// here too, or it stays behind when an oval grows.
void shiftContent(NodeBoxLayout& box, QPointF by) {
    box.iconRow.translate(by);
    box.textRect.translate(by);
    box.badgeRect.translate(by);
    for (NodeBoxLayout::Chip& chip : box.chips) chip.rect.translate(by);
    for (QRectF& row : box.chipRows) row.translate(by);
    box.detailRect.translate(by);
}

// An oval is drawn inside its box, so the box grows until the outline encloses the rectangle
// that a plain box would have: text, icons and badges stay inside the fill, and the connector
// beneath stays hidden. A node's ellipse of the same proportions passes through the rectangle's
// corners at sqrt(2) times its size; the root's pill widens until its round ends clear the
// content's corners.
void encloseInOval(NodeBoxLayout& box, bool isRoot) {
    const QSizeF plain = box.size;
    if (!isRoot) {
        // A plain box of 100 x 40 becomes about 141.4 x 56.6, and its content moves by half the
        // growth, about (20.7, 8.3), to stay centred.
        box.size = plain * std::sqrt(2.0);
        shiftContent(box, QPointF(box.size.width() - plain.width(), box.size.height() - plain.height()) / 2);
        return;
    }
    // The round ends have half the height as radius. At the height of the content's top corner,
    // `rise` above the middle, the outline has come in by `needed` from the box's side. With a
    // height of 100 and a top inset of 7, rise is 43 and needed about 24.5; a left inset of 13 is
    // too little, so the box widens by about 23 and the content moves right by 11.5.
    const qreal r = plain.height() / 2;
    const qreal top = box.verticalMargin + box.borderWidth;
    const qreal left = box.horizontalMargin + box.borderWidth;
    // Insets larger than half the height would make this negative; zero then means that the corner
    // needs no extra room.
    const qreal rise = std::max(0.0, r - top);
    const qreal needed = r - std::sqrt(std::max(0.0, r * r - rise * rise));
    if (needed <= left)
        return;
    box.size = QSizeF(plain.width() + 2 * (needed - left), plain.height());
    shiftContent(box, QPointF(needed - left, 0));
}

// What the tag chips' rows take: the widest row, and the height of all of them with the gaps
// above and between them.
struct ChipRows {
    qreal widest = 0;
    qreal height = 0;
};

// The tag chips in rows that wrap at the text's width, from `y`; `y` ends below the last row.
ChipRows layOutChips(NodeBoxLayout& box, const MindMapNode& node, const QFont& baseFont, qreal inner,
                     qreal left, qreal& y) {
    // Wide margins can leave no inner width at all, or a negative one.
    const qreal rowLimit = std::max(inner, 1.0);
    const QFont chipFont = fontWithPixelSize(baseFont, chipFontSize);
    y += tagsGap;
    qreal rowX = 0;
    qreal rowHeight = 0;
    qreal widestRow = 0;
    qreal rowsHeight = 0;
    int rowChips = 0;
    // Records the finished row before resetting it, and moves y past the row and the gap to a next
    // one.
    const auto closeRow = [&] {
        box.chipRows.emplace_back(left, y, rowX, rowHeight);
        widestRow = std::max(widestRow, rowX);
        rowsHeight += rowHeight;
        y += rowHeight + chipRowGap;
        rowX = rowHeight = 0;
        rowChips = 0;
    };
    for (const QString& label : chipLabels(node.tags())) {
        NodeBoxLayout::Chip chip{
            NodeTextBlock::layOut(label, chipFont, std::max(rowLimit - 2 * chipPaddingX, 1.0), 0), {}};
        // A label that could not be laid out gets an estimated size: six characters make a chip of
        // 38 x 13.
        QSizeF size = chip.label.laidOut ? chip.label.size + QSizeF(2 * chipPaddingX, 2 * chipPaddingY)
                                         : QSizeF(label.size() * 5.0 + 2 * chipPaddingX, 13);
        // With a limit of 174, chips 80 and 60 wide share a row (143 with the gap), and a third of
        // 50 would reach 196 and wraps. A chip too wide for the limit still goes into an empty
        // row, so no row is closed without chips.
        if (rowChips > 0 && rowX + chipGap + size.width() > rowLimit)
            closeRow();
        const qreal x = rowChips == 0 ? 0 : rowX + chipGap;
        chip.rect = QRectF(QPointF(left + x, y), size);
        rowX = x + size.width();
        rowHeight = std::max(rowHeight, size.height());
        ++rowChips;
        box.chips.push_back(std::move(chip));
    }
    closeRow();
    // Closing the last row also added a gap below it, which is taken back here.
    y -= chipRowGap;
    const auto rows = static_cast<qreal>(box.chipRows.size());
    // The height has to equal the distance that y moved: two rows of 13 give 26 + 3 + 2 = 31.
    return {widestRow, rowsHeight + tagsGap + chipRowGap * (rows - 1)};
}

}  // namespace

NodeBoxLayout NodeBoxLayout::compute(const MindMapNode& node, bool isRoot, const QFont& baseFont, bool aiBadged) {
    const NodeStyle& style = node.style();
    NodeBoxLayout box;
    box.fontSize = style.fontSize().value_or(isRoot ? 15.0 : 13.0);
    box.horizontalMargin = style.horizontalMargin().value_or(12.0);
    box.verticalMargin = style.verticalMargin().value_or(6.0);
    box.borderWidth = style.borderWidth().value_or(1.0);
    box.maxWidth = style.maxWidth().value_or(200.0);
    // The root may use 320 even when its style stores a smaller maximum.
    if (isRoot)
        box.maxWidth = std::max(box.maxWidth, 320.0);
    const qreal inner = box.maxWidth - 2 * box.horizontalMargin - 2 * box.borderWidth;
    const qreal left = box.horizontalMargin + box.borderWidth;
    const qreal top = box.verticalMargin + box.borderWidth;
    const qreal f = box.fontSize;

    // Summed before the text is laid out, because the badges take their room from the text's line:
    // a note and a link need 30, which leaves 144 of an inner width of 174.
    box.badgeWidth = (node.noteHtml() ? noteBadgeWidth : 0) + (node.link() ? linkBadgeWidth : 0) +
                     (aiBadged ? aiBadgeWidth : 0);

    qreal y = top;
    if (!node.icons().empty()) {
        box.iconCount = static_cast<int>(std::min<std::size_t>(node.icons().size(), maxIconsShown));
        // A font size of 13 gives icons of 11.7, and three of them take a row of 41.1, gaps
        // included.
        box.iconSize = std::clamp(0.9 * f, 10.0, 18.0);
        box.iconRow = QRectF(left, y, box.iconCount * (box.iconSize + iconGap), box.iconSize);
        y += box.iconSize + iconGap;
    }

    const QString text = node.text().isEmpty() ? QStringLiteral("(untitled)") : node.text();
    box.text = NodeTextBlock::layOut(text, mainTextFont(baseFont, style, f, isRoot),
                                     std::max(inner - box.badgeWidth, 1.0), isRoot ? 0 : nodeTextLines);
    // Estimate for text that could not be laid out: ten characters at font size 13 take 70 x 18.2.
    // An untitled node counts as zero characters and gets the minimum width of 40.
    if (!box.text.laidOut)
        box.text.size = QSizeF(std::clamp(node.text().trimmed().size() * 7.0, 40.0, 200.0), f * 1.4);
    box.textRect = QRectF(QPointF(left, y), box.text.size);
    box.badgeRect = QRectF(box.textRect.right(), y, box.badgeWidth, box.badgeWidth > 0 ? 12 : 0);
    // From here w and h hold the content without margins or borders, whereas y is a position in
    // the box. Each part has to add the same height to both, or the box no longer matches its
    // content.
    qreal w = box.text.size.width() + box.badgeWidth;
    qreal h = box.text.size.height();
    if (box.iconCount > 0) {
        w = std::max(w, box.iconCount * (box.iconSize + iconGap));
        h += box.iconSize + iconGap;
    }
    y += box.text.size.height();

    if (!node.tags().empty()) {
        const ChipRows rows = layOutChips(box, node, baseFont, inner, left, y);
        w = std::max(w, rows.widest);
        h += rows.height;
    }

    // Two lines of preview come from the beginning of a detail, however long it is.
    const QString detail =
        node.detailHtml() ? stripHtmlToText(NodeTextBlock::shownPart(*node.detailHtml())) : QString();
    // Tested after the markup is stripped, so a detail with tags but no text takes no room.
    if (!detail.isEmpty()) {
        const qreal detailSize = std::clamp(f - 2, 9.0, 11.0);
        QFont detailFont = fontWithPixelSize(baseFont, detailSize);
        detailFont.setItalic(true);
        box.detail = NodeTextBlock::layOut(detail, detailFont, std::max(inner, 1.0), detailLines);
        // A preview that could not be laid out does not widen the box but still reserves one line,
        // 15.4 high at detail size 11.
        if (box.detail.laidOut)
            w = std::max(w, box.detail.size.width());
        else
            box.detail.size = QSizeF(0, detailSize * 1.4);
        y += detailGap;
        box.detailRect = QRectF(QPointF(left, y), box.detail.size);
        h += box.detail.size.height() + detailGap;
    }

    // A stored maximum below the 40 minimum would invert the clamp: the minimum wins then.
    const qreal width = std::max(40.0, std::min(w + 2 * left, box.maxWidth));
    // Content too low for the minimum of 28 keeps its place at the top inset; the spare room falls
    // below it.
    const qreal height = std::max(h + 2 * top, 28.0);
    box.size = QSizeF(width, height);
    // Comes after the limits, so an oval may exceed the maximum width: 200 becomes about 283.
    if (style.shape() == NodeShape::oval)
        encloseInOval(box, isRoot);
    return box;
}

}  // namespace idealoom
