#include "parsers/freeplane_parser.h"

#include <QXmlStreamReader>
#include <algorithm>
#include <exception>
#include <vector>

#include "core/models/root_balance.h"
#include "core/util/rich_html.h"
#include "parsers/shared/html_text.h"
#include "parsers/shared/icon_normalizer.h"
#include "parsers/shared/id_table.h"
#include "parsers/shared/import_error.h"
#include "parsers/shared/nodes_as_read.h"
#include "parsers/shared/text_bounds.h"
#include "parsers/shared/value_text.h"
#include "parsers/shared/xml_scanner.h"
#include "parsers/shared/xml_text_encoding.h"
#include "parsers/shared/xml_tree.h"
#include "platform/memory/huge_pages.h"

namespace idealoom {

namespace {

const QString noteHookName = QStringLiteral("accessories/plugins/NodeNote.properties");

std::optional<QString> optionalAttribute(const XmlElement& e, QStringView name) {
    const QString* value = e.attribute(name);
    return value ? std::optional<QString>(*value) : std::nullopt;
}

bool isExactly(const XmlElement& e, QStringView name, QStringView expected) {
    const QString* value = e.attribute(name);
    return value && sameXmlName(*value, expected);
}

std::optional<double> realAttribute(const XmlElement& e, QStringView name) {
    const QString* value = e.attribute(name);
    return value ? readRealNumber(*value) : std::nullopt;
}

NodeShape nodeShape(const XmlElement& e) {
    const QString value = e.attributeOr(u"STYLE").toLower();
    if (value == u"oval")
        return NodeShape::oval;
    if (value == u"bubble" || value == u"round_rect")
        return NodeShape::roundRect;
    if (value == u"diamond")
        return NodeShape::diamond;
    return NodeShape::fork;
}

CloudShape cloudShape(const XmlElement& e) {
    const QString value = e.attributeOr(u"SHAPE").toUpper();
    if (value == u"ROUND_RECT")
        return CloudShape::roundRect;
    if (value == u"RECT")
        return CloudShape::rect;
    if (value == u"STAR")
        return CloudShape::star;
    return CloudShape::arc;
}

DashPattern dashPattern(const XmlElement& e) {
    const QString value = e.attributeOr(u"DASH").toUpper();
    if (value == u"DASHED")
        return DashPattern::dashed;
    if (value == u"DOTTED")
        return DashPattern::dotted;
    if (value == u"CLOSE_DOTS")
        return DashPattern::closeDots;
    return DashPattern::solid;
}

EdgeStyleType edgeStyleType(const XmlElement& e) {
    const QString value = e.attributeOr(u"STYLE").toLower();
    if (value == u"bezier")
        return EdgeStyleType::bezier;
    if (value == u"sharp_linear" || value == u"sharp")
        return EdgeStyleType::sharp;
    if (value == u"hide_edge")
        return EdgeStyleType::hidden;
    return EdgeStyleType::linear;
}

ArrowLinkShape arrowLinkShape(const XmlElement& e) {
    const QString value = e.attributeOr(u"SHAPE").toUpper();
    if (value == u"LINE" || value == u"LINEAR_PATH")
        return ArrowLinkShape::straight;
    return ArrowLinkShape::cubicCurve;
}

ArrowType arrowType(const XmlElement& e, QStringView name) {
    const QString value = e.attributeOr(name).toUpper();
    if (value == u"DEFAULT")
        return ArrowType::defaultArrow;
    if (value == u"CIRCLE")
        return ArrowType::circle;
    if (value == u"SQUARE")
        return ArrowType::square;
    return ArrowType::none;
}

// CREATED and MODIFIED: unreadable or below 1 is the moment of reading.
LocalDateTime timestamp(const XmlElement& e, QStringView name) {
    const QString* value = e.attribute(name);
    const std::optional<qint64> ms = value ? readWholeNumber(*value) : std::nullopt;
    const std::optional<LocalDateTime> instant = ms ? instantFromMs(*ms) : std::nullopt;
    return instant.value_or(LocalDateTime::now());
}

// A node's or a style node's look: STYLE, COLOR, BACKGROUND_COLOR and the first font.
NodeStyle::Fields nodeStyleFields(const XmlElement& e) {
    NodeStyle::Fields fields{
        .shape = nodeShape(e),
        .color = optionalAttribute(e, u"COLOR"),
        .backgroundColor = optionalAttribute(e, u"BACKGROUND_COLOR"),
    };
    if (const XmlElement* font = e.child(u"font")) {
        fields.fontFamily = optionalAttribute(*font, u"NAME");
        fields.fontSize = realAttribute(*font, u"SIZE");
        fields.bold = isExactly(*font, u"BOLD", u"true");
        fields.italic = isExactly(*font, u"ITALIC", u"true");
    }
    return fields;
}

bool sameLook(const NodeStyleFields& a, const NodeStyleFields& b) {
    return a.shape == b.shape && a.color == b.color && a.backgroundColor == b.backgroundColor &&
           a.fontFamily == b.fontFamily && a.fontSize == b.fontSize && a.bold == b.bold &&
           a.italic == b.italic;
}

// Large maps repeat a handful of looks and icon sets over and over: the nodes that share one share
// one value, which keeps a map of 300,000 nodes hundreds of megabytes smaller. Only the last few
// distinct ones are kept, so a map of all different looks costs a short scan and nothing more.
class RecentValues {
public:
    NodeStyle style(NodeStyle::Fields fields) {
        for (const NodeStyle& known : styles_) {
            if (sameLook(known.fields(), fields))
                return known;
        }
        NodeStyle made(std::move(fields));
        remember(styles_, made);
        return made;
    }

    // `names` is left for the caller to reuse.
    ModelList<QString> icons(std::vector<QString>& names) {
        if (names.empty())
            return {};
        for (const ModelList<QString>& known : icons_) {
            if (known.items() == names)
                return known;
        }
        ModelList<QString> made(std::move(names));
        names = {};
        remember(icons_, made);
        return made;
    }

private:
    static constexpr std::size_t kept = 16;

    template <typename T>
    static void remember(std::vector<T>& known, const T& value) {
        if (known.size() == kept)
            known.erase(known.begin());
        known.push_back(value);
    }

    std::vector<NodeStyle> styles_;
    std::vector<ModelList<QString>> icons_;
};

// Markup inside a rich text, as plain text: the visible text of the markup wrapped in one element;
// none when it holds no text.
std::optional<QString> markupText(const QString& text) {
    const XmlDocument document =
        XmlDocument::parse(QStringLiteral("<root>") + text + QStringLiteral("</root>"), QStringLiteral("The rich text of a node"));
    return plainTextOfHtml(document.root());
}

std::optional<QString> extractRichText(const XmlElement& richContent) {
    if (const XmlElement* html = richContent.child(u"html")) {
        if (std::optional<QString> text = plainTextOfHtml(*html))
            return text;
    }
    const XmlElement* textElement = richContent.child(u"text");
    if (!textElement)
        return std::nullopt;
    QString text = textElement->innerText().trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (!text.contains(u'<'))
        return text;
    try {
        return markupText(text).value_or(text);
    } catch (const XmlSyntaxError& error) {
        // Wrongly nested markup fails the import; other syntax errors keep the text as written.
        if (error.tagMismatch())
            throw;
        return text;
    }
}

QString readNodeText(const XmlElement& node) {
    const QString text = node.attributeOr(u"TEXT").trimmed();
    if (!text.isEmpty()) {
        // FreeMind and Freeplane show a TEXT that starts with <html> as HTML; one that shows no
        // text (an image only) is a node without text, not markup to be read.
        if (!text.startsWith(QLatin1String("<html"), Qt::CaseInsensitive))
            return text;
        return plainTextOfHtml(text).value_or(QString());
    }
    for (const XmlElement* richContent : node.children(u"richcontent")) {
        if (!isExactly(*richContent, u"TYPE", u"NODE"))
            continue;
        if (std::optional<QString> result = extractRichText(*richContent))
            return *result;
    }
    return {};
}

std::optional<QString> trimmedTextOf(const XmlElement* element) {
    if (!element)
        return std::nullopt;
    QString text = element->innerText().trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(std::move(text));
}

// A note or detail kept as plain text is stored as HTML like every other, so that a "<Enter>" in
// it stays text for every reader.
std::optional<QString> plainTextAsHtml(const XmlElement* element) {
    std::optional<QString> text = trimmedTextOf(element);
    return text ? std::optional<QString>(escape(*text)) : std::nullopt;
}

struct RichHtml {
    std::optional<QString> note;
    std::optional<QString> detail;
};

RichHtml extractRichHtml(const XmlElement& node) {
    RichHtml result;
    bool noteSeen = false;
    for (const XmlElement* richContent : node.children(u"richcontent")) {
        const XmlElement* html = richContent->child(u"html");
        std::optional<QString> content = html ? std::optional<QString>(writeXml(*html, text_bounds::richText))
                                              : plainTextAsHtml(richContent->child(u"text"));
        if (isExactly(*richContent, u"TYPE", u"NOTE")) {
            result.note = std::move(content);
            noteSeen = true;
        } else if (isExactly(*richContent, u"TYPE", u"DETAILS")) {
            result.detail = std::move(content);
        }
    }
    // FreeMind 0.8 kept plain-text notes in a hook; they count when no NOTE says otherwise.
    if (!noteSeen) {
        for (const XmlElement* hook : node.children(u"hook")) {
            if (isExactly(*hook, u"NAME", noteHookName)) {
                result.note = plainTextAsHtml(hook->child(u"text"));
                break;
            }
        }
    }
    return result;
}

MapProperties parseMapProperties(const XmlElement& mapStyleHook, TextBounds& bounds) {
    const XmlElement* properties = mapStyleHook.child(u"properties");
    if (!properties)
        return MapProperties::defaultValue();
    std::vector<QString> colours;
    for (QString& piece :
         properties->attributeOr(u"edgeColorConfiguration").split(u',', Qt::SkipEmptyParts)) {
        bounds.bound(piece);
        colours.push_back(std::move(piece));
    }
    return MapProperties({
        .edgeColorConfiguration = ModelList<QString>(std::move(colours)),
        .autoCompactLayout = isExactly(*properties, u"auto_compact_layout", u"true"),
        .showNoteIcons = !isExactly(*properties, u"show_note_icons", u"false"),
        .showIconsBesideNodes = !isExactly(*properties, u"show_icons", u"HIDE"),
        .showTagsUnderNodes = true,
        .fitToViewport = isExactly(*properties, u"fit_to_viewport", u"true"),
    });
}

// Freeplane writes the map styles into the root node; a hook directly below the root element,
// where older writers may put it, is looked at first.
const XmlElement* mapStyleHook(const XmlElement& rootElement, const XmlElement& rootNode) {
    for (const XmlElement* parent : {&rootElement, &rootNode}) {
        for (const XmlElement* hook : parent->children(u"hook")) {
            if (isExactly(*hook, u"NAME", u"MapStyle"))
                return hook;
        }
    }
    return nullptr;
}

// Reads the node tree as the XML goes by, without a tree of the whole file: each node element
// is kept, with what it holds apart from its child nodes, only until its end tag, and becomes a
// node there. Ids are claimed at the start tags, so in document order; the list holds each node
// before its children. Arrow links may point forward: their targets are looked up once the whole
// file is read. A node that cannot be read does not stop the reading (a later syntax error of the
// file comes first); the first such node in list order fails the parse at the end.
class TreeReader {
public:
    TreeReader(QString mapId, QString sheetId) : mapId_(std::move(mapId)), sheetId_(std::move(sheetId)) {}

    // Node ids in ascending list order, for as many nodes as the text can hold.
    void expectNodes(std::size_t count) {
        ids_.prepareAscending(count);
        slots_.reserve(count);
    }

    // The document element and its root node, each with everything but the tree's nodes.
    struct Shells {
        XmlDocument rootElement;
        std::optional<XmlDocument> rootNode;
    };

    // `tooDeep` throws for an element beyond the depth bound; `atEnd(rooted)` checks the end.
    template <typename Tokens, typename TooDeep, typename AtEnd>
    Shells read(Tokens& tokens, const QString& what, TooDeep tooDeep, AtEnd atEnd) {
        XmlDocumentBuilder builder;
        std::optional<XmlDocument> rootNode;
        bool rooted = false;
        walkXmlTokens(tokens, what, tooDeep, [&](const XmlToken& token) {
            if (token.type == QXmlStreamReader::StartElement) {
                if (!rooted) {
                    rooted = true;
                    builder.begin(token);
                } else if (startsTreeNode(token, builder, rootNode.has_value())) {
                    builder.begin(token);
                    startNode(builder.root());
                } else {
                    builder.add(token);
                }
                return;
            }
            builder.add(token);
            if (token.type != QXmlStreamReader::EndElement || open_.empty() ||
                builder.open() != open_.size() + 1 || builder.depth() != 0)
                return;
            XmlDocument shell = builder.finish();
            endNode(shell.root());
            if (open_.empty())
                rootNode = std::move(shell);
            else
                builder.recycle(std::move(shell));
        });
        atEnd(rooted);
        return Shells{builder.finish(), std::move(rootNode)};
    }

    // After read(), with a root node: the nodes in list order and the arrow links, or the first
    // node's failure.
    void finish() {
        if (failure_)
            std::rethrow_exception(failure_);
        nodes_.reserve(slots_.size());
        for (std::optional<MindMapNode>& slot : slots_) nodes_.push_back(std::move(*slot));
        slots_ = {};
        // Links were made at their nodes' end tags; the list keeps them in the order of their nodes.
        std::stable_sort(links_.begin(), links_.end(),
                         [](const PendingLink& a, const PendingLink& b) { return a.slot < b.slot; });
        edges_.reserve(links_.size());
        for (PendingLink& link : links_) {
            link.fields.targetId = ids_.find(link.fields.targetId).value_or(link.fields.targetId);
            bounds_.boundEdge(link.fields);
            edges_.emplace_back(std::move(link.fields));
        }
        links_ = {};
    }

    std::vector<MindMapNode>& nodes() { return nodes_; }
    std::vector<MindMapEdge>& edges() { return edges_; }
    int droppedIcons() const { return droppedIcons_; }
    TextBounds& bounds() { return bounds_; }

private:
    struct OpenNode {
        std::size_t slot;
        QString id;
        std::optional<QString> parentId;
    };
    struct PendingLink {
        std::size_t slot;
        MindMapEdge::Fields fields;  // targetId: the file's DESTINATION until finish()
    };

    // The document element's first child named node (any prefix) is the root node; below a node,
    // its direct children named exactly node are its child nodes.
    bool startsTreeNode(const XmlToken& token, const XmlDocumentBuilder& builder, bool rootSeen) const {
        if (builder.depth() != 1)
            return false;
        if (open_.empty())
            return !rootSeen && builder.open() == 1 && token.localName == u"node";
        return builder.open() == open_.size() + 1 && token.name == u"node";
    }

    void startNode(const XmlElement& e) {
        std::optional<QString> parentId =
            open_.empty() ? std::nullopt : std::optional<QString>(open_.back().id);
        open_.push_back(
            OpenNode{slots_.size(), ids_.claim(optionalAttribute(e, u"ID")), std::move(parentId)});
        slots_.emplace_back();
    }

    void endNode(const XmlElement& e) {
        OpenNode node = std::move(open_.back());
        open_.pop_back();
        if (failure_ && failedSlot_ < node.slot)
            return;
        const std::size_t linksBefore = links_.size();
        try {
            slots_[node.slot] = readNode(e, node.id, node.parentId, node.slot);
            NodesAsRead::tell(node.slot, *slots_[node.slot]);
        } catch (...) {
            // Nodes end children first: a parent that fails later still comes first in the list.
            links_.resize(linksBefore);
            failure_ = std::current_exception();
            failedSlot_ = node.slot;
        }
    }

    MindMapNode readNode(const XmlElement& e, const QString& id, const std::optional<QString>& parentId,
                         std::size_t slot) {
        e.forEachChild(u"arrowlink", [&](const XmlElement& link) { readArrowLink(link, id, slot); });

        RichHtml rich = extractRichHtml(e);
        std::optional<QString> imageRef;
        for (const XmlElement* hook : e.children(u"hook")) {
            if (isExactly(*hook, u"NAME", u"ExternalObject")) {
                imageRef = optionalAttribute(*hook, u"URI");
                break;
            }
        }
        std::optional<EdgeStyle> edgeStyle;
        if (const XmlElement* edge = e.child(u"edge")) {
            edgeStyle = EdgeStyle({.style = edgeStyleType(*edge),
                                   .color = optionalAttribute(*edge, u"COLOR"),
                                   .width = realAttribute(*edge, u"WIDTH"),
                                   .dash = dashPattern(*edge)});
        }
        std::optional<CloudStyle> cloud;
        if (const XmlElement* cloudElement = e.child(u"cloud"))
            cloud = CloudStyle({.color = optionalAttribute(*cloudElement, u"COLOR"), .shape = cloudShape(*cloudElement)});

        std::vector<QString>& icons = iconNames_;
        icons.clear();
        e.forEachChild(u"icon", [&](const XmlElement& icon) {
            const QString* name = icon.attribute(u"BUILTIN");
            if (!name || name->isEmpty())
                return;
            if (std::optional<QString> mapped = IconNormalizer::fromFreeplane(*name))
                icons.push_back(std::move(*mapped));
            else
                ++droppedIcons_;
        });
        std::vector<NodeAttribute> attributes;
        e.forEachChild(u"attribute", [&](const XmlElement& attribute) {
            attributes.emplace_back(attribute.attributeOr(u"NAME"), attribute.attributeOr(u"VALUE"));
        });
        std::vector<QString> tags;
        if (const XmlElement* tagList = e.child(u"tags")) {
            for (const XmlElement* tag : tagList->children(u"tag")) {
                QString text = tag->innerText().trimmed();
                if (!text.isEmpty())
                    tags.push_back(std::move(text));
            }
        }

        MindMapNode::Fields fields{
            .id = id,
            .mapId = mapId_,
            .sheetId = sheetId_,
            .parentId = parentId,
            .text = readNodeText(e),
            .noteHtml = std::move(rich.note),
            .detailHtml = std::move(rich.detail),
            .imageRef = std::move(imageRef),
            .link = optionalAttribute(e, u"LINK"),
            .collapsed = isExactly(e, u"FOLDED", u"true"),
            .positionSide = isExactly(e, u"POSITION", u"top_or_left") ? PositionSide::topOrLeft
                                                                      : PositionSide::bottomOrRight,
            .nodeType = isExactly(e, u"STYLE", u"fork") && cloud ? NodeType::floating : NodeType::normal,
            .createdAt = timestamp(e, u"CREATED"),
            .modifiedAt = timestamp(e, u"MODIFIED"),
            .style = recent_.style(nodeStyleFields(e)),
            .edgeStyle = std::move(edgeStyle),
            .icons = recent_.icons(icons),
            .tags = ModelList<QString>(std::move(tags)),
            .attributes = ModelList<NodeAttribute>(std::move(attributes)),
            .cloud = std::move(cloud),
            .localisedStyleRef = optionalAttribute(e, u"LOCALIZED_STYLE_REF"),
        };
        bounds_.boundNode(fields);
        return MindMapNode(std::move(fields));
    }

    void readArrowLink(const XmlElement& link, const QString& sourceId, std::size_t slot) {
        const QString* destination = link.attribute(u"DESTINATION");
        if (!destination)
            return;
        const QString* transparencyText = link.attribute(u"TRANSPARENCY");
        bool transparencyOk = false;
        const int transparency = transparencyText ? transparencyText->toInt(&transparencyOk) : 0;
        links_.push_back(PendingLink{slot, MindMapEdge::Fields{
                                               .id = IdTable::freshId(),
                                               .mapId = mapId_,
                                               .sheetId = sheetId_,
                                               .sourceId = sourceId,
                                               .targetId = *destination,
                                               .style = ArrowLinkStyle({
                                                   .shape = arrowLinkShape(link),
                                                   .color = optionalAttribute(link, u"COLOR"),
                                                   .width = realAttribute(link, u"WIDTH"),
                                                   .transparency = transparencyOk ? transparency : 200,
                                                   .dash = dashPattern(link),
                                                   .startArrow = arrowType(link, u"STARTARROW"),
                                                   .endArrow = arrowType(link, u"ENDARROW"),
                                                   .labelFontSize = realAttribute(link, u"FONT_SIZE"),
                                                   .labelFontFamily = optionalAttribute(link, u"FONT_FAMILY"),
                                               }),
                                           }});
    }

    QString mapId_;
    QString sheetId_;
    IdTable ids_;
    RecentValues recent_;
    TextBounds bounds_;
    std::vector<OpenNode> open_;
    std::vector<std::optional<MindMapNode>> slots_;
    std::vector<PendingLink> links_;
    std::exception_ptr failure_;
    std::size_t failedSlot_ = 0;
    std::vector<MindMapNode> nodes_;
    std::vector<MindMapEdge> edges_;
    int droppedIcons_ = 0;
    std::vector<QString> iconNames_;
};

// Reads the tree into a fresh `reader`: with the scanner, or where it is unsure, again from the start
// with QXmlStreamReader over the text of the bytes `bytes` gives again (the scanner releases the
// text as it goes, so the text of a large file is never held whole beside the map). References to characters
// that XML forbids are dropped on either way, as Freeplane reads them; `dropped` is their number.
TreeReader::Shells readShells(std::optional<TreeReader>& reader, QString text,
                              const std::function<QByteArray()>& bytes, std::size_t expected,
                              const QString& mapId, const QString& sheetId, const QString& what,
                              int& dropped) {
    reader.emplace(mapId, sheetId);
    reader->expectNodes(expected);
    try {
        XmlScanner scanner(std::move(text), XmlScanner::ForbiddenReferences::drop,
                           platform::hugePageSize / sizeof(char16_t));
        TreeReader::Shells shells = reader->read(
            scanner, what, [] { throw XmlScanner::Unsure(); }, [](bool) {});
        dropped = scanner.droppedReferences();
        return shells;
    } catch (const XmlScanner::Unsure&) {
    }
    text = decodeXmlText(bytes(), what).text;
    reader.emplace(mapId, sheetId);
    reader->expectNodes(expected);
    const std::vector<DroppedReference> droppedReferences = dropForbiddenCharacterReferences(text);
    dropped = static_cast<int>(droppedReferences.size());
    QXmlStreamReader xml(text);
    text = QString();
    const std::unique_ptr<QXmlStreamEntityResolver> resolver = htmlEntityResolver();
    boundXmlReader(xml, *resolver);
    XmlReaderTokens tokens(xml);
    // The places in messages are those of the file as it was.
    const auto syntaxError = [&](const QString& problem = {}) {
        return xmlSyntaxError(xml, what, problem,
                              columnBeforeDropping(droppedReferences, xml.lineNumber(), xml.columnNumber()));
    };
    return reader->read(
        tokens, what,
        [&what] {
            throw ImportError(
                ImportError::Kind::tooLarge,
                what + QStringLiteral(" nests elements deeper than %1 levels").arg(XmlDocument::maxDepth));
        },
        [&xml, &syntaxError](bool rooted) {
            if (xml.hasError())
                throw syntaxError();
            if (!rooted)
                throw syntaxError(QStringLiteral("no root element"));
        });
}

// How many "<node" the text holds.
std::size_t startsOfNodes(QStringView text) {
    std::size_t count = 0;
    const char16_t* data = text.utf16();
    for (qsizetype at = text.indexOf(u'<'); at >= 0; at = text.indexOf(u'<', at + 1)) {
        if (at + 4 < text.size() && data[at + 1] == u'n' && data[at + 2] == u'o' && data[at + 3] == u'd' &&
            data[at + 4] == u'e')
            ++count;
    }
    return count;
}

QString mmWhat() {
    return QStringLiteral("The .mm file");
}

// `text` is what the bytes that `bytes` gives read as.
MindMap readMm(XmlText text, const std::function<QByteArray()>& bytes, const QString& fileName,
               ImportReport* report);

}  // namespace

QStringList FreeplaneParser::extensions() const {
    return {QStringLiteral("mm")};
}

QCoro::Task<MindMap> FreeplaneParser::parse(QByteArray bytes, QString fileName) const {
    co_return parseNow(bytes, fileName);
}

QCoro::Task<ParsedImport> FreeplaneParser::parseForImport(QByteArray bytes, QString fileName) const {
    ParsedImport result;
    result.maps.push_back(parseNow(bytes, fileName, &result.report));
    co_return result;
}

std::optional<ParsedImport> FreeplaneParser::parseForImportNow(const QByteArray& bytes,
                                                               const QString& fileName) const {
    ParsedImport result;
    result.maps.push_back(parseNow(bytes, fileName, &result.report));
    return result;
}

std::optional<ParsedImport> FreeplaneParser::parseForImportTaking(
    QByteArray& bytes, const QString& fileName, const std::function<QByteArray()>& readAgain) const {
    XmlText text = decodeXmlText(bytes, mmWhat());
    // The reading peaks near its end, where the bytes would be held for nothing but a start over.
    if (readAgain)
        bytes = QByteArray();
    ParsedImport result;
    result.maps.push_back(readMm(
        std::move(text), readAgain ? readAgain : std::function<QByteArray()>([&bytes] { return bytes; }),
        fileName, &result.report));
    bytes = QByteArray();
    return result;
}

MindMap FreeplaneParser::parseNow(const QByteArray& bytes, const QString& fileName, ImportReport* report) {
    return readMm(
        decodeXmlText(bytes, mmWhat()), [&bytes] { return bytes; }, fileName, report);
}

namespace {

MindMap readMm(XmlText text, const std::function<QByteArray()>& bytes, const QString& fileName,
               ImportReport* report) {
    const QString what = mmWhat();

    const QString mapId = IdTable::freshId();
    const LocalDateTime parseTime = LocalDateTime::now();
    const QString sheetId = IdTable::freshId();
    // Node elements start so (a prefixed root aside); a few more may be counted, in notes say.
    const std::size_t expected = startsOfNodes(text.text);
    std::optional<TreeReader> reader;
    int droppedReferences = 0;
    const TreeReader::Shells shells =
        readShells(reader, std::move(text.text), bytes, expected, mapId, sheetId, what, droppedReferences);
    const XmlElement& rootElement = shells.rootElement.root();
    if (!shells.rootNode)
        throw ImportError(ImportError::Kind::missingContent, QStringLiteral("No root node in .mm file"));
    const XmlElement& rootNode = shells.rootNode->root();

    TextBounds& bounds = reader->bounds();
    MapProperties properties = MapProperties::defaultValue();
    std::vector<NamedStyle> namedStyles;
    if (const XmlElement* hook = mapStyleHook(rootElement, rootNode)) {
        properties = parseMapProperties(*hook, bounds);
        for (const XmlElement* styleNode : hook->descendants(u"stylenode")) {
            const QString* name = styleNode->attribute(u"LOCALIZED_TEXT");
            if (!name)
                continue;
            NamedStyle::Fields style{.id = IdTable::freshId(), .mapId = mapId, .name = *name};
            bounds.bound(style.name);
            NodeStyle::Fields look = nodeStyleFields(*styleNode);
            bounds.boundStyle(look);
            style.style = NodeStyle(std::move(look));
            namedStyles.emplace_back(std::move(style));
        }
    }

    reader->finish();
    const QString rootId = reader->nodes().front().id();

    // A title is one line, as the XMind titles are; the root node keeps its line breaks.
    QString title = reader->nodes().front().text().simplified();
    if (title.isEmpty())
        title = fileName.section(u'.', 0, 0);
    balanceRootChildren(reader->nodes(), rootId);
    if (report) {
        report->assumedEncoding = std::move(text.assumedEncoding);
        report->droppedIcons = reader->droppedIcons();
        report->droppedCharacterReferences = droppedReferences;
        report->addCuts(bounds);
    }

    return MindMap({
        .id = mapId,
        .title = title,
        .sourceFormat = SourceFormat::freeplane,
        .createdAt = parseTime,
        .modifiedAt = parseTime,
        .sheets = {Sheet(
            {.id = sheetId, .mapId = mapId, .title = title, .rootNodeId = rootId, .displayOrder = 0})},
        .nodes = ModelList<MindMapNode>(std::move(reader->nodes())),
        .edges = ModelList<MindMapEdge>(std::move(reader->edges())),
        .namedStyles = ModelList<NamedStyle>(std::move(namedStyles)),
        .properties = properties,
    });
}

}  // namespace

}  // namespace idealoom
