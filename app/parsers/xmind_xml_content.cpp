// The XML content of an XMind archive ("content.xml"), read when there is no JSON content.

#include "parsers/shared/icon_normalizer.h"
#include "parsers/shared/utf8_text.h"
#include "parsers/shared/value_text.h"
#include "parsers/shared/xml_tree.h"
#include "parsers/xmind_content.h"

namespace idealoom::xmind {

namespace {

// An absent attribute gives nullopt, while one that is present but empty still gives an empty
// string, so callers can tell the two apart.
std::optional<QString> optionalAttribute(const XmlElement& e, QStringView name) {
    const QString* value = e.attribute(name);
    return value ? std::optional<QString>(*value) : std::nullopt;
}

// A missing title and a title of nothing but white space both give nullopt. titleOf differs: it
// returns the text untrimmed, and an empty string when there is no title.
std::optional<QString> trimmedTitle(const XmlElement& e) {
    const XmlElement* title = e.child(u"title");
    if (!title)
        return std::nullopt;
    QString text = title->innerText().trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(std::move(text));
}

// Goes over the document's elements whatever their name, so topics, relationships and boundaries
// share one table. parseXmlContent runs this before any sheet is read, so later claim and find
// calls do not depend on where in the file an id stands. Empty ids are not entered.
void collectXmindIds(const XmlDocument& document, IdTable& ids) {
    for (const XmlElement& element : document.elements()) {
        const QString* id = element.attribute(u"id");
        if (id && !id->isEmpty())
            ids.enter(*id);
    }
}

// In the topic's "children", the "topic" ids of the first "topics" group of type "attached".
std::vector<QString> attachedChildIds(const XmlElement& topic) {
    std::vector<QString> ids;
    const XmlElement* children = topic.child(u"children");
    if (!children)
        return ids;
    for (const XmlElement* group : children->children(u"topics")) {
        if (group->attributeOr(u"type") != u"attached")
            continue;
        // The ids keep document order, because the range of a summary or boundary is resolved
        // against this list.
        for (const XmlElement* child : group->children(u"topic")) {
            const QString* id = child->attribute(u"id");
            if (id && !id->isEmpty())
                ids.push_back(*id);
        }
        break;
    }
    return ids;
}

// XMind 8 writes images as <xhtml:img xhtml:src="…">: the element and its source are matched by
// local name, whatever the prefix.
std::optional<QString> imageOf(const XmlElement& topic) {
    const XmlElement* image = topic.child(u"img");
    if (!image)
        return std::nullopt;
    for (const XmlAttribute& attribute : image->attributes()) {
        // Accepts the bare name or any prefix before a colon: "xhtml:src" matches, "data-src" does
        // not. The first match decides the result, even if other attributes follow.
        if (attribute.name == u"src" || attribute.name.endsWith(QLatin1String(":src")))
            return imageReference(attribute.value);
    }
    return std::nullopt;
}

// Reads one sheet into the shared ParseState. It is the template argument of readSheets, which is
// why the public members have no direct caller here. readTopicTree adds the nodes, and with them
// the summaries and boundaries; readRelationships adds the edges. The state is held by reference
// and must outlive the reader.
class XmlSheetReader {
public:
    XmlSheetReader(ParseState& state, QString sheetId) : state_(state), sheetId_(std::move(sheetId)) {}

    static std::optional<QString> sheetFileId(const XmlElement& sheet) {
        return optionalAttribute(sheet, u"id");
    }
    static const XmlElement* rootTopicOf(const XmlElement& sheet) { return sheet.child(u"topic"); }
    static QString titleOf(const XmlElement& sheetOrTopic) {
        const XmlElement* title = sheetOrTopic.child(u"title");
        return title ? title->innerText() : QString();
    }

    // Walks the tree depth first with its own stack, so deep nesting does not use up the call
    // stack. Each topic is met twice: first to add its node and push its children, then, once its
    // whole subtree is done, to read its summaries and boundaries. For a root R with children A
    // and B, nodes are added as R, A, B, and summaries are read for A, B, R. Returns the root's
    // new id.
    QString readTopicTree(const XmlElement& rootTopic) {
        struct Frame {
            const XmlElement* topic;
            std::optional<QString> parentId;
            NodeType forcedNodeType;
            bool expanded = false;
        };
        std::vector<Frame> stack;
        stack.push_back({&rootTopic, std::nullopt, NodeType::normal});
        QString rootId;
        while (!stack.empty()) {
            if (stack.back().expanded) {
                const XmlElement* topic = stack.back().topic;
                stack.pop_back();
                // By now every descendant has been through addNode, so the summary topic and the
                // children it covers already exist as nodes.
                readSummaries(*topic);
                readBoundaries(*topic);
                continue;
            }
            // The flag is set on the stacked frame, not on the copy below, so that the next time
            // this frame is on top it takes the closing branch.
            stack.back().expanded = true;
            // A copy, because the push_back calls below may reallocate the stack and would leave a
            // reference dangling.
            const Frame frame = stack.back();
            const QString id = addNode(*frame.topic, frame.parentId, frame.forcedNodeType);
            // Only the root frame has no parent; every child is pushed with the id of its topic.
            if (!frame.parentId)
                rootId = id;

            // Groups in document order, whatever their type; detached topics become ordinary children.
            std::vector<std::pair<const XmlElement*, NodeType>> children;
            if (const XmlElement* groups = frame.topic->child(u"children")) {
                for (const XmlElement* group : groups->children(u"topics")) {
                    const NodeType type =
                        group->attributeOr(u"type") == u"summary" ? NodeType::summary : NodeType::normal;
                    for (const XmlElement* child : group->children(u"topic"))
                        children.emplace_back(child, type);
                }
            }
            // Pushed in reverse so that the first child ends on top and siblings are added in
            // document order.
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.push_back({it->first, id, it->second});
        }
        return rootId;
    }

    void readRelationships(const XmlElement& sheet) {
        const XmlElement* relationships = sheet.child(u"relationships");
        if (!relationships)
            return;
        for (const XmlElement* relationship : relationships->children(u"relationship")) {
            const QString* end1 = relationship->attribute(u"end1");
            const QString* end2 = relationship->attribute(u"end2");
            // A relationship needs both ends to be present. An end whose id is not in the table is
            // passed on with the file's own id.
            if (!end1 || !end2)
                continue;
            state_.addEdge(MindMapEdge::Fields{
                .id = state_.ids.claim(optionalAttribute(*relationship, u"id")),
                .mapId = state_.mapId,
                .sheetId = sheetId_,
                .sourceId = state_.ids.find(*end1).value_or(*end1),
                .targetId = state_.ids.find(*end2).value_or(*end2),
                .label = trimmedTitle(*relationship),
            });
        }
    }

private:
    // Adds one node and returns its new id, which readTopicTree hands to the children as their
    // parentId.
    QString addNode(const XmlElement& topic, const std::optional<QString>& parentId, NodeType nodeType) {
        const QString id = state_.ids.claim(optionalAttribute(topic, u"id"));

        std::optional<QString> noteHtml;
        if (const XmlElement* notes = topic.child(u"notes")) {
            // Only the html form of the notes is read; without it noteHtml stays unset.
            if (const XmlElement* html = notes->child(u"html"))
                noteHtml = writeXml(*html, text_bounds::richText);
        }
        std::vector<QString> icons;
        if (const XmlElement* markers = topic.child(u"marker-refs")) {
            for (const XmlElement* marker : markers->children(u"marker-ref")) {
                const QString markerId = marker->attributeOr(u"marker-id");
                // The lookup uses the lower-case marker id. A marker with no matching icon is
                // counted in droppedIcons, but an empty id is passed over uncounted.
                if (std::optional<QString> icon = IconNormalizer::fromXmind(markerId.toLower()))
                    icons.push_back(*icon);
                else if (!markerId.isEmpty())
                    ++state_.droppedIcons;
            }
        }
        std::vector<QString> tags;
        if (const XmlElement* labels = topic.child(u"labels")) {
            for (const XmlElement* label : labels->children(u"label")) {
                QString text = label->innerText().trimmed();
                if (!text.isEmpty())
                    tags.push_back(std::move(text));
            }
        }
        std::optional<EdgeStyle> edgeStyle;
        // Without "curve" in the structure class the edge style stays unset.
        if (topic.attributeOr(u"structure-class").contains(QLatin1String("curve")))
            edgeStyle = EdgeStyle({.style = EdgeStyleType::bezier, .dash = DashPattern::solid});

        const QString* timestampText = topic.attribute(u"timestamp");
        // A missing or unreadable timestamp becomes 0 before topicTime converts it. The result
        // serves as both creation and modification time.
        const qint64 timestamp = timestampText ? readWholeNumber(*timestampText).value_or(0) : 0;
        const LocalDateTime time = state_.topicTime(timestamp);
        const XmlElement* title = topic.child(u"title");
        state_.addNode(MindMapNode::Fields{
            .id = id,
            .mapId = state_.mapId,
            .sheetId = sheetId_,
            .parentId = parentId,
            .text = title ? title->innerText().trimmed() : QString(),
            .noteHtml = std::move(noteHtml),
            .imageRef = imageOf(topic),
            .link = usableLink(optionalAttribute(topic, u"xlink:href")),
            .nodeType = nodeType,
            .createdAt = time,
            .modifiedAt = time,
            .edgeStyle = std::move(edgeStyle),
            .icons = ModelList<QString>(std::move(icons)),
            .tags = ModelList<QString>(std::move(tags)),
            .localisedStyleRef = optionalAttribute(topic, u"style-id"),
        });
        return id;
    }

    void readSummaries(const XmlElement& topic) {
        const XmlElement* summaries = topic.child(u"summaries");
        if (!summaries)
            return;
        const std::vector<QString> attachedIds = attachedChildIds(topic);
        for (const XmlElement* summary : summaries->children(u"summary")) {
            const QString* topicId = summary->attribute(u"topic-id");
            if (!topicId)
                continue;
            // The range picks file ids from the attached children, and freshIds then turns them
            // into the ids used in the map.
            std::vector<QString> covered =
                freshIds(state_.ids, parseSummaryRange(summary->attributeOr(u"range"), attachedIds));
            // A summary that covers nothing, or whose topic-id is not in the table, is skipped;
            // the topic itself remains as a node.
            if (covered.empty())
                continue;
            if (const std::optional<QString> nodeId = state_.ids.find(*topicId))
                state_.makeSummary(*nodeId, std::move(covered));
        }
    }

    void readBoundaries(const XmlElement& topic) {
        const XmlElement* boundaries = topic.child(u"boundaries");
        if (!boundaries)
            return;
        const std::vector<QString> attachedIds = attachedChildIds(topic);
        for (const XmlElement* boundary : boundaries->children(u"boundary")) {
            // Unlike a summary, a boundary is passed on even when its range yields no nodes.
            state_.addBoundary(Boundary::Fields{
                .id = state_.ids.claim(optionalAttribute(*boundary, u"id")),
                .mapId = state_.mapId,
                .sheetId = sheetId_,
                .nodeIds = ModelList<QString>(
                    freshIds(state_.ids, parseSummaryRange(boundary->attributeOr(u"range"), attachedIds))),
                .title = trimmedTitle(*boundary),
            });
        }
    }

    ParseState& state_;
    QString sheetId_;
};

}  // namespace

// Decodes and parses the whole text, fills the id table, then reads the sheets; the table has to
// be filled first because the reader resolves ids through it.
void parseXmlContent(ParseState& state, const QByteArray& bytes) {
    const QString what = QStringLiteral("content.xml");
    const XmlDocument document = XmlDocument::parse(decodeUtf8Strict(bytes, what), what);
    collectXmindIds(document, state.ids);

    // These pointers lead into document, which therefore has to stay alive and unchanged until
    // readSheets returns.
    std::vector<const XmlElement*> sheets;
    for (const XmlElement& element : document.elements()) {
        if (element.name() == u"sheet")
            sheets.push_back(&element);
    }
    readSheets<XmlSheetReader>(state, sheets);
}

}  // namespace idealoom::xmind
