#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace idealoom {

struct MindMapEdgeFields;
struct MindMapNodeFields;
struct NodeStyleFields;

// How long one text of an imported map may be, in UTF-16 code units. Far above what a person
// writes into a node, and low enough that no single node of a file costs more memory to read,
// place, save and open than a whole large map does.
namespace text_bounds {
inline constexpr qsizetype nodeText = 65536;
inline constexpr qsizetype richText = 1048576;  // a note or the details, as stored HTML
inline constexpr qsizetype otherText = 65536;   // an attribute, a tag, a link, a title, a name ...
}  // namespace text_bounds

// A text of a node that the reading cut to its bound or left out.
struct CutText {
    enum class Part { text, note, details, attribute, tag, link, image, styleRef, look };
    QString node;  // the start of the node's text (as cut), by which the notice names the node
    Part part;
    qsizetype size = 0;  // what is left of it; 0 for a text left out
};

// Cuts `text` to at most `limit` code units, never between the halves of a surrogate pair. True
// when it was longer.
bool cutToBound(QString& text, qsizetype limit);
// The same for stored HTML: the cut also steps back out of a tag or an entity it would end in, so
// that what is left reads as HTML whose last elements are simply not closed.
bool cutHtmlToBound(QString& html, qsizetype limit);

// The bounds of one reading and what they cut. A node's own texts are cut where they are content
// (text, note, details, attributes, tags) and left out where a cut one would name something else
// (a link, an image, a style reference, a colour or font name); texts that are not a node's (a
// title, a label, a style's name) are cut and only counted.
class TextBounds {
public:
    // The cuts the notice names one by one; later ones are only counted.
    static constexpr std::size_t namedCuts = 5;

    void boundNode(MindMapNodeFields& fields);
    // A connector's texts, a named style's look: counted as other texts.
    void boundEdge(MindMapEdgeFields& fields);
    void boundStyle(NodeStyleFields& style);
    void bound(QString& text);
    void bound(std::optional<QString>& text);

    // The first cuts of node texts, in reading order, and how many there were in all.
    const std::vector<CutText>& nodeCuts() const { return nodeCuts_; }
    int nodeCutCount() const { return nodeCutCount_; }
    int otherCutCount() const { return otherCutCount_; }

private:
    void note(const MindMapNodeFields& fields, CutText::Part part, qsizetype size);

    std::vector<CutText> nodeCuts_;
    int nodeCutCount_ = 0;
    int otherCutCount_ = 0;
};

}  // namespace idealoom
