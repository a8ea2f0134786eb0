// The JSON content of an XMind archive ("content.json").

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/util/json_string_scanner.h"
#include "core/util/rich_html.h"
#include "parsers/shared/icon_normalizer.h"
#include "parsers/shared/import_error.h"
#include "parsers/shared/utf8_text.h"
#include "parsers/shared/value_text.h"
#include "parsers/shared/xml_tree.h"
#include "parsers/xmind_content.h"

namespace idealoom::xmind {

namespace {

using Json = nlohmann::json;

// Shares the XML depth bound, so both content forms refuse a map at the same order of depth.
constexpr int maxTopicLevels = XmlDocument::maxDepth;

// One null value that lives as long as the program, so member can return a reference even when
// there is nothing to refer to.
const Json& nullJson() {
    static const Json value;
    return value;
}

// A missing key and a parent that is no object both give the shared null. Calls can therefore be
// chained without checks: a lookup inside a null is null again.
const Json& member(const Json& object, const char* key) {
    if (!object.is_object())
        return nullJson();
    const auto found = object.find(key);
    return found == object.end() ? nullJson() : *found;
}

// Lenient accessors: a value of an unexpected kind counts as missing and never fails the parse.
std::optional<QString> readString(const Json& object, std::initializer_list<const char*> keys) {
    // The keys are tried in order and one with a value of another kind is passed over: {"end1": 5,
    // "end1Id": "a"} gives "a" for those two keys. An empty string counts as found and ends the
    // search.
    for (const char* key : keys) {
        const Json& value = member(object, key);
        if (value.is_string())
            return QString::fromStdString(value.get_ref<const std::string&>());
    }
    return std::nullopt;
}

const Json* asMap(const Json& value) {
    return value.is_object() ? &value : nullptr;
}

// Gives loops something to run over in every case: a value that is no array becomes a shared empty
// one, so the loop body simply does not run.
const Json& asList(const Json& value) {
    static const Json empty = Json::array();
    return value.is_array() ? value : empty;
}

// Reads a number leniently for timestamps and ranges. Numbers too large for 64 bits are clamped
// instead of dropped, so the receiver still sees a value far out of range and not a missing one.
std::optional<qint64> toInt(const Json& value) {
    // nlohmann reports unsigned numbers as integers too, so they are excluded here and get their
    // own branch, where values above the signed maximum are clamped.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<qint64>();
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                                   : static_cast<qint64>(v);
    }
    if (value.is_number_float()) {
        // Cut towards zero; beyond 64 bits the value is far outside every range it feeds.
        const double v = std::trunc(value.get<double>());
        // The limit lies a little below 2^63 (about 9.223e18), so the cast at the end cannot
        // overflow. 2.9 becomes 2, -2.9 becomes -2 and 1e30 becomes the largest qint64.
        if (v >= 9.2e18)
            return std::numeric_limits<qint64>::max();
        if (v <= -9.2e18)
            return std::numeric_limits<qint64>::min();
        return static_cast<qint64>(v);
    }
    if (value.is_string())
        return readWholeNumber(QString::fromStdString(value.get_ref<const std::string&>()));
    return std::nullopt;
}

bool isBlank(const QString& text) {
    return text.trimmed().isEmpty();
}

// The plain and Markdown forms are text, stored escaped as every note is HTML; the html form and a
// note of no named form are stored as they are.
std::optional<QString> extractJsonNote(const Json& notes) {
    // A note that is a bare string is returned unchanged, blank or not.
    if (notes.is_string())
        return QString::fromStdString(notes.get_ref<const std::string&>());
    if (!notes.is_object())
        return std::nullopt;
    // The first form with text that is not blank wins, so a blank "plain" still lets "html" or
    // "markdown" supply the note.
    for (const char* form : {"plain", "html", "markdown"}) {
        const Json* object = asMap(member(notes, form));
        if (!object)
            continue;
        std::optional<QString> text = readString(*object, {"content", "text"});
        if (!text || isBlank(*text))
            continue;
        // Only the html form keeps its markup; a plain "a<b" has to be escaped or the "<" would be
        // read as the start of a tag.
        return qstrcmp(form, "html") == 0 ? text : escape(*text);
    }
    return readString(notes, {"content", "text"});
}

// Accepts the three spellings of a range: the text form, an array such as [0, 2], and an object
// with "start" and "end". Array elements after the second are ignored. If either bound is missing
// or no number, nothing is covered.
std::vector<QString> parseSummaryRangeAny(const Json& range, const std::vector<QString>& ids) {
    if (range.is_string())
        return parseSummaryRange(QString::fromStdString(range.get_ref<const std::string&>()), ids);
    std::optional<qint64> start;
    std::optional<qint64> end;
    if (range.is_array() && range.size() >= 2) {
        start = toInt(range[0]);
        end = toInt(range[1]);
    } else if (range.is_object()) {
        start = toInt(member(range, "start"));
        end = toInt(member(range, "end"));
    }
    if (!start || !end)
        return {};
    return sliceChildren(ids, *start, *end);
}

// Finds the sheets in the layouts a document may have: a top-level array, a list under "sheet" or
// "sheets", or the document itself as a single sheet. The pointers lead into `document`, which
// must outlive the result. An empty "sheet" list does not hide a filled "sheets" list.
std::vector<const Json*> jsonSheets(const Json& document) {
    std::vector<const Json*> sheets;
    const auto addAll = [&sheets](const Json& list) {
        for (const Json& element : list)
            sheets.push_back(&element);
    };
    // Elements that are no objects stay in the list. readSheets skips them for want of a root
    // topic, but they still count in the display order and in "Sheet n" titles.
    if (document.is_array()) {
        addAll(document);
    } else if (document.is_object()) {
        const Json& sheet = member(document, "sheet");
        const Json& sheetList = member(document, "sheets");
        if (sheet.is_array() && !sheet.empty())
            addAll(sheet);
        else if (sheetList.is_array() && !sheetList.empty())
            addAll(sheetList);
        else if (document.contains("rootTopic") || document.contains("topic"))
            sheets.push_back(&document);
    }
    return sheets;
}

// Reads one sheet for readSheets, which asks the static functions for the id, root topic and title
// before it creates a reader. The topic tree has to be read before the relationships. Results go
// into the shared ParseState; the reader itself keeps only the sheet's id.
class JsonSheetReader {
public:
    JsonSheetReader(ParseState& state, QString sheetId) : state_(state), sheetId_(std::move(sheetId)) {}

    // A sheet that is no object has no id and no root topic.
    static std::optional<QString> sheetFileId(const Json& sheet) { return readString(sheet, {"id"}); }
    // A key whose value is no object is passed over in favour of the next one.
    static const Json* rootTopicOf(const Json& sheet) {
        for (const char* key : {"rootTopic", "topic", "root"}) {
            if (const Json* topic = asMap(member(sheet, key)))
                return topic;
        }
        return nullptr;
    }
    static QString titleOf(const Json& sheetOrTopic) {
        return readString(sheetOrTopic, {"title"}).value_or(QString());
    }

    // Each topic before its children; a topic's summaries and frames after its whole subtree.
    // Walked with an explicit stack: a file may nest topics thousands deep.
    QString readTopicTree(const Json& rootTopic) {
        // One topic on the stack. It is met twice: first to add its node and push its children,
        // then, with `expanded` set, once its subtree is done. id and attachedIds are filled at
        // the first visit, attachedIds for use at the second.
        struct Frame {
            const Json* topic;
            std::optional<QString> parentId;
            NodeType forcedNodeType;
            int level = 1;
            bool expanded = false;
            QString id{};
            std::vector<QString> attachedIds{};
        };
        std::vector<Frame> stack;
        stack.push_back({&rootTopic, std::nullopt, NodeType::normal});
        QString rootId;
        while (!stack.empty()) {
            if (stack.back().expanded) {
                // Moved out before the pop, which destroys the stack's own element.
                const Frame frame = std::move(stack.back());
                stack.pop_back();
                readSummaries(*frame.topic, frame.attachedIds);
                readBoundaries(*frame.topic, frame.attachedIds);
                continue;
            }
            // The frame stays on the stack below its children, so it comes to the top again only
            // when they have all been read.
            Frame& frame = stack.back();
            frame.expanded = true;
            // The bound of the .mm reader, counted in topics as it counts nodes.
            if (frame.level > maxTopicLevels)
                throw ImportError(ImportError::Kind::tooLarge,
                                  QStringLiteral("content.json nests topics deeper than %1 levels").arg(maxTopicLevels));
            // The root is level 1, so level 10000 still gets here and level 10001 is refused. The
            // node is added before the children are pushed, which puts parents ahead of their
            // children in state_.nodes.
            frame.id = addNode(*frame.topic, frame.parentId, frame.forcedNodeType);
            if (!frame.parentId)
                rootId = frame.id;

            // Detached topics and callouts become ordinary children of their topic, as in the XML content.
            std::vector<std::pair<const Json*, NodeType>> children;
            // The order of the groups is the order of the resulting children: attached, detached,
            // callout, then summary.
            const Json& groups = member(*frame.topic, "children");
            for (const Json& child : asList(member(groups, "attached"))) {
                if (!child.is_object())
                    continue;
                // These are ids as the file writes them, because ranges select among attached
                // topics only; freshIds translates them later. Detached topics, callouts and
                // summary topics never enter this list.
                if (std::optional<QString> id = readString(child, {"id"}))
                    frame.attachedIds.push_back(*id);
                children.emplace_back(&child, NodeType::normal);
            }
            for (const char* group : {"detached", "callout"}) {
                for (const Json& child : asList(member(groups, group))) {
                    if (child.is_object())
                        children.emplace_back(&child, NodeType::normal);
                }
            }
            for (const Json& child : asList(member(groups, "summary"))) {
                if (child.is_object())
                    children.emplace_back(&child, NodeType::summary);
            }
            // Copied because push_back may reallocate the stack and leave `frame` dangling; it
            // must not be used once the loop below has started.
            const QString parentId = frame.id;
            const int childLevel = frame.level + 1;
            // Pushed in reverse so that the first child ends on top: for A and B the stack
            // receives B, then A, and A's whole subtree is read before B.
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.push_back({it->first, parentId, it->second, childLevel});
        }
        return rootId;
    }

    // Both keys are read, not just the first one present, so a sheet that has both gets the edges
    // of both lists.
    void readRelationships(const Json& sheet) {
        for (const char* key : {"relationships", "associations"}) {
            for (const Json& relationship : asList(member(sheet, key))) {
                if (!relationship.is_object())
                    continue;
                const std::optional<QString> source = readString(relationship, {"end1", "end1Id", "sourceId", "source"});
                const std::optional<QString> target = readString(relationship, {"end2", "end2Id", "targetId", "target"});
                if (!source || !target)
                    continue;
                // Claimed only after both ends are known, so a relationship without a source or
                // target takes no id.
                const QString id = state_.ids.claim(readString(relationship, {"id"}));
                std::optional<QString> label = readString(relationship, {"title", "label"});
                if (label)
                    label = label->trimmed();
                // A label of nothing but spaces is stored as none, not as an empty string.
                if (label && label->isEmpty())
                    label.reset();
                state_.addEdge(MindMapEdge::Fields{
                    .id = id,
                    .mapId = state_.mapId,
                    .sheetId = sheetId_,
                    .sourceId = state_.ids.enter(*source),
                    .targetId = state_.ids.enter(*target),
                    .label = std::move(label),
                });
            }
        }
    }

private:
    // Turns one topic into a node and returns its fresh id, which readTopicTree hands to the
    // children as their parentId. Fields that are missing or of the wrong kind leave the node
    // without that detail and do not stop the import.
    QString addNode(const Json& topic, const std::optional<QString>& parentId, NodeType nodeType) {
        const QString id = state_.ids.claim(readString(topic, {"id"}));

        std::optional<QString> imageRef;
        // An "image" object takes precedence: even when it names no source, "imageRef" is not
        // consulted.
        if (const Json* image = asMap(member(topic, "image"))) {
            if (std::optional<QString> source = readString(*image, {"src", "source"}))
                imageRef = imageReference(*source);
        } else if (std::optional<QString> source = readString(topic, {"imageRef"})) {
            imageRef = imageReference(*source);
        }

        std::vector<QString> icons;
        for (const Json& marker : asList(member(topic, "markers"))) {
            std::optional<QString> markerId;
            if (marker.is_string())
                markerId = QString::fromStdString(marker.get_ref<const std::string&>());
            else if (marker.is_object())
                markerId = readString(marker, {"markerId", "marker-id", "id"});
            if (!markerId)
                continue;
            // Looked up in lower case. An unknown marker is only counted in droppedIcons, and an
            // empty marker id is ignored without counting.
            if (std::optional<QString> icon = IconNormalizer::fromXmind(markerId->toLower()))
                icons.push_back(*icon);
            else if (!markerId->isEmpty())
                ++state_.droppedIcons;
        }

        std::vector<QString> tags;
        for (const Json& label : asList(member(topic, "labels"))) {
            std::optional<QString> text;
            if (label.is_string())
                text = QString::fromStdString(label.get_ref<const std::string&>());
            else if (label.is_object())
                text = readString(label, {"text", "title", "label"});
            if (!text)
                continue;
            // Labels of nothing but spaces are dropped; repeated labels are kept, in file order.
            QString trimmed = text->trimmed();
            if (!trimmed.isEmpty())
                tags.push_back(std::move(trimmed));
        }

        // The file's single timestamp serves as both creation and modification time. A huge number
        // arrives here clamped by toInt, so topicTime can still refuse it as beyond the date
        // range.
        const LocalDateTime time = state_.topicTime(toInt(member(topic, "timestamp")));
        state_.addNode(MindMapNode::Fields{
            .id = id,
            .mapId = state_.mapId,
            .sheetId = sheetId_,
            .parentId = parentId,
            .text = readString(topic, {"title"}).value_or(QString()).trimmed(),
            .noteHtml = extractJsonNote(member(topic, "notes")),
            .imageRef = std::move(imageRef),
            .link = usableLink(readString(topic, {"href", "link", "xlink:href"})),
            .nodeType = nodeType,
            .createdAt = time,
            .modifiedAt = time,
            .icons = ModelList<QString>(std::move(icons)),
            .tags = ModelList<QString>(std::move(tags)),
            .localisedStyleRef = readString(topic, {"styleId", "style-id"}),
        });
        return id;
    }

    // Runs after the topic's whole subtree, since the topic a summary refers to is usually one of
    // the children and must have its fresh id before find can return it.
    void readSummaries(const Json& topic, const std::vector<QString>& attachedIds) {
        for (const Json& summary : asList(member(topic, "summaries"))) {
            if (!summary.is_object())
                continue;
            const std::optional<QString> topicId = readString(summary, {"topicId", "topic-id"});
            const std::optional<QString> nodeId = topicId ? state_.ids.find(*topicId) : std::nullopt;
            if (!nodeId)
                continue;
            // The range first picks file ids out of attachedIds, and only then are these exchanged
            // for the ids the nodes were given.
            std::vector<QString> covered =
                freshIds(state_.ids, parseSummaryRangeAny(member(summary, "range"), attachedIds));
            // A summary that covers nothing is skipped, and its topic stays as addNode left it.
            if (covered.empty())
                continue;
            state_.makeSummary(*nodeId, std::move(covered));
        }
    }

    // Follows the same path from range to fresh ids as readSummaries, but a frame whose range
    // gives no ids is still handed on, with an empty node list.
    void readBoundaries(const Json& topic, const std::vector<QString>& attachedIds) {
        for (const Json& boundary : asList(member(topic, "boundaries"))) {
            if (!boundary.is_object())
                continue;
            const QString id = state_.ids.claim(readString(boundary, {"id"}));
            std::optional<QString> title = readString(boundary, {"title"});
            if (title)
                title = title->trimmed();
            // As with relationship labels, a blank title becomes none.
            if (title && title->isEmpty())
                title.reset();
            state_.addBoundary(Boundary::Fields{
                .id = id,
                .mapId = state_.mapId,
                .sheetId = sheetId_,
                .nodeIds = ModelList<QString>(
                    freshIds(state_.ids, parseSummaryRangeAny(member(boundary, "range"), attachedIds))),
                .title = std::move(title),
            });
        }
    }

    // Belongs to the caller and is shared by the readers of all sheets, so ids and counts carry on
    // from one sheet to the next.
    ParseState& state_;
    QString sheetId_;
};

// nlohmann reads without recursion, but a deeply nested document costs far more memory than its
// text. A topic level takes three brackets (the topic, its "children" and their "attached" list),
// so this bound stops only nesting that no map of maxTopicLevels levels holds.
constexpr int maxBracketLevels = 4 * maxTopicLevels;

// Counts open brackets in the raw bytes, before any document is built. With a bound of 40000, the
// 40001st open bracket throws. Mismatched or missing brackets are not judged here but left to the
// JSON parser.
void throwIfNestedTooDeep(const QByteArray& bytes) {
    int depth = 0;
    JsonStringScanner strings;
    for (const char c : bytes) {
        // The scanner follows the text from character to character, so it must be given every one,
        // in order. Brackets inside strings do not count: {"a":"[["} reaches depth 1.
        if (strings.quoted(c))
            continue;
        if (c == '[' || c == '{') {
            if (++depth > maxBracketLevels)
                throw ImportError(ImportError::Kind::tooLarge,
                                  QStringLiteral("content.json nests values deeper than %1 levels").arg(maxBracketLevels));
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

}  // namespace

// Runs from raw bytes to filled state in a fixed order: encoding, nesting depth, JSON, sheets. The
// depth check must precede the parse, because it is the parsed document that costs the memory.
void parseJsonContent(ParseState& state, const QByteArray& bytes) {
    decodeUtf8Strict(bytes, QStringLiteral("content.json"));
    throwIfNestedTooDeep(bytes);
    Json document;
    // Declared outside the block because the sheets are read from it afterwards. The accessors
    // above test a value's kind before they take it, so reading the sheets needs no handler for
    // JSON errors.
    try {
        document = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const Json::exception& error) {  // parse errors and numbers beyond a double
        throw ImportError(ImportError::Kind::malformedJson,
                          QStringLiteral("content.json is not valid JSON: ") + QString::fromUtf8(error.what()));
    }

    // jsonSheets returns pointers into `document`, which therefore has to stay alive and unchanged
    // until readSheets returns.
    readSheets<JsonSheetReader>(state, jsonSheets(document));
}

}  // namespace idealoom::xmind
