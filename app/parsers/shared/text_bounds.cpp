/*
 * Cuts or clears overlong texts in the fields of nodes, edges and styles before these become part
 * of a map. The free functions shorten one string each, and the bound methods of TextBounds apply
 * them field by field and count what they changed. Cuts in a node go through note(), which names
 * the first few by the node's text; the others raise a plain counter.
 */
#include "parsers/shared/text_bounds.h"

#include <algorithm>

#include "core/models/mind_map_edge.h"
#include "core/models/mind_map_node.h"

namespace idealoom {

namespace {

// An entity is far shorter than this; an "&" further back is text.
constexpr qsizetype longestEntity = 32;
// How much of a node's text names it in the notice.
constexpr qsizetype nameLength = 40;

bool tooLong(const std::optional<QString>& text, qsizetype limit) {
    // A text of exactly `limit` units passes, and an absent one is not too long.
    return text && text->size() > limit;
}

QString nodeName(const QString& text) {
    // Taking twice the name's length first keeps simplified() from working through a huge text,
    // and leaves some room for the white space it removes.
    QString start = text.left(2 * nameLength).simplified();
    const bool more = start.size() > nameLength || text.size() > 2 * nameLength;
    cutToBound(start, nameLength);
    return more ? start + u'\u2026' : start;
}

bool lookTooLong(const NodeStyleFields& style) {
    return tooLong(style.color, text_bounds::otherText) ||
           tooLong(style.backgroundColor, text_bounds::otherText) ||
           tooLong(style.borderColor, text_bounds::otherText) ||
           tooLong(style.fontFamily, text_bounds::otherText);
}

// Leaves out colour and font names beyond the bound; true when one was.
bool boundLook(NodeStyleFields& style) {
    // Names are cleared rather than shortened, since the start of a font or colour name could name
    // another one.
    bool cut = false;
    for (std::optional<QString>* text :
         {&style.color, &style.backgroundColor, &style.borderColor, &style.fontFamily}) {
        if (tooLong(*text, text_bounds::otherText)) {
            text->reset();
            cut = true;
        }
    }
    return cut;
}

// The list with every item that `over` finds too long cut; the same list when none is.
template <typename T, typename Over, typename Cut>
bool boundList(ModelList<T>& list, Over over, Cut cut) {
    // Looking first spares the usual list, with nothing too long in it, the copy of its items.
    if (std::none_of(list.begin(), list.end(), over))
        return false;
    std::vector<T> items = list.items();
    for (T& item : items) {
        if (over(item))
            cut(item);
    }
    list = ModelList<T>(std::move(items));
    return true;
}

bool attributeTooLong(const NodeAttribute& attribute) {
    return attribute.key().size() > text_bounds::otherText ||
           attribute.value().size() > text_bounds::otherText;
}

void cutAttribute(NodeAttribute& attribute) {
    QString key = attribute.key();
    QString value = attribute.value();
    cutToBound(key, text_bounds::otherText);
    cutToBound(value, text_bounds::otherText);
    attribute = NodeAttribute(std::move(key), std::move(value));
}

bool tagTooLong(const QString& tag) {
    return tag.size() > text_bounds::otherText;
}

void cutTag(QString& tag) {
    cutToBound(tag, text_bounds::otherText);
}

}  // namespace

bool cutToBound(QString& text, qsizetype limit) {
    if (text.size() <= limit)
        return false;
    qsizetype end = limit;
    // With limit 5 and a pair at 4 and 5, end becomes 4 and the whole pair goes. Reading at(end)
    // is in range because the text is longer than the limit here.
    if (end > 0 && text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate())
        --end;
    text.truncate(end);
    // Truncating alone would keep the memory of the long text allocated.
    text.squeeze();
    return true;
}

bool cutHtmlToBound(QString& html, qsizetype limit) {
    if (!cutToBound(html, limit))
        return false;
    // A last "<" with no ">" after it is a tag the cut went through: "<b>ab</b" becomes "<b>ab".
    const qsizetype tag = html.lastIndexOf(u'<');
    if (tag >= 0 && html.lastIndexOf(u'>') < tag)
        html.truncate(tag);
    // Looks back a few characters for an entity without its end: "x &am" becomes "x ". A semicolon
    // or white space met first means that no entity is open at the cut.
    const qsizetype from = std::max<qsizetype>(0, html.size() - longestEntity);
    for (qsizetype i = html.size() - 1; i >= from; --i) {
        const QChar c = html.at(i);
        if (c == u';' || c.isSpace())
            break;
        if (c == u'&') {
            html.truncate(i);
            break;
        }
    }
    html.squeeze();
    return true;
}

void TextBounds::note(const MindMapNodeFields& fields, CutText::Part part, qsizetype size) {
    // The count goes up even when the list is full, so it can exceed the size of nodeCuts_.
    ++nodeCutCount_;
    if (nodeCuts_.size() < namedCuts)
        nodeCuts_.push_back(CutText{nodeName(fields.text), part, size});
}

void TextBounds::boundNode(MindMapNodeFields& fields) {
    using Part = CutText::Part;
    // The text comes first because note() names the node by it, and the later notes then use the
    // cut text.
    if (cutToBound(fields.text, text_bounds::nodeText))
        note(fields, Part::text, fields.text.size());
    if (fields.noteHtml && cutHtmlToBound(*fields.noteHtml, text_bounds::richText))
        note(fields, Part::note, fields.noteHtml->size());
    if (fields.detailHtml && cutHtmlToBound(*fields.detailHtml, text_bounds::richText))
        note(fields, Part::details, fields.detailHtml->size());
    // A list makes one note however many of its items were cut, and the size noted is the bound.
    if (boundList(fields.attributes, attributeTooLong, cutAttribute))
        note(fields, Part::attribute, text_bounds::otherText);
    if (boundList(fields.tags, tagTooLong, cutTag))
        note(fields, Part::tag, text_bounds::otherText);
    const std::pair<std::optional<QString>*, Part> references[] = {
        {&fields.link, Part::link},
        {&fields.imageRef, Part::image},
        {&fields.localisedStyleRef, Part::styleRef}};
    for (const auto& [reference, part] : references) {
        if (tooLong(*reference, text_bounds::otherText)) {
            reference->reset();
            note(fields, part, 0);
        }
    }
    // Style, edge and cloud share one note, so a node with several overlong names counts as one
    // cut of its look.
    bool lookCut = false;
    if (lookTooLong(fields.style.fields())) {
        NodeStyleFields style = fields.style.fields();
        boundLook(style);
        fields.style = NodeStyle(std::move(style));
        lookCut = true;
    }
    if (fields.edgeStyle && tooLong(fields.edgeStyle->color(), text_bounds::otherText)) {
        EdgeStyleFields edge = fields.edgeStyle->fields();
        edge.color.reset();
        fields.edgeStyle = EdgeStyle(std::move(edge));
        lookCut = true;
    }
    if (fields.cloud && tooLong(fields.cloud->color(), text_bounds::otherText)) {
        CloudStyleFields cloud = fields.cloud->fields();
        cloud.color.reset();
        fields.cloud = CloudStyle(std::move(cloud));
        lookCut = true;
    }
    if (lookCut)
        note(fields, Part::look, 0);
}

// Each text cut here raises the other count by one. Colour and font names are shortened, not
// cleared as they are in a node.
void TextBounds::boundEdge(MindMapEdgeFields& fields) {
    bound(fields.sourceId);
    bound(fields.targetId);
    bound(fields.label);
    const ArrowLinkStyleFields& style = fields.style.fields();
    if (tooLong(style.color, text_bounds::otherText) ||
        tooLong(style.labelFontFamily, text_bounds::otherText)) {
        ArrowLinkStyleFields bounded = style;
        bound(bounded.color);
        bound(bounded.labelFontFamily);
        fields.style = ArrowLinkStyle(std::move(bounded));
    }
}

void TextBounds::boundStyle(NodeStyleFields& style) {
    // Counts one per style, however many of its names were cleared.
    if (boundLook(style))
        ++otherCutCount_;
}

void TextBounds::bound(QString& text) {
    if (cutToBound(text, text_bounds::otherText))
        ++otherCutCount_;
}

void TextBounds::bound(std::optional<QString>& text) {
    if (text)
        bound(*text);
}

}  // namespace idealoom
