/*
 * Builds stricter extend prompts than the baseline and reads replies that stray from the requested
 * JSON. The prompts name the allowed actions and keys outright, and the node prompt gets a
 * shortened outline. A reply is first normalised, then offered to four readings in turn: a
 * "response" envelope, the baseline and tolerant parses, an object with alternate field names, and
 * a bare array. Each reading signals "not mine" with nullopt, which passes the text on to the
 * next, so the first one with a result decides.
 */
#include "ai/strategies/gemma4_strategy.h"

#include <QRegularExpression>

#include "ai/models/json_repair.h"
#include "ai/models/map_edit_reading.h"
#include "ai/models/node_ai_context.h"
#include "ai/models/prompt_template.h"

namespace idealoom {

using prompt_internal::fillTemplate;
using Json = nlohmann::ordered_json;

namespace {

constexpr qsizetype kOutlineLinesKept = 40;

// Offers four actions, without the baseline's renameNode and deleteNode, and fills the node's real
// short id into the samples. The outline stands last, after the rules, and is marked as background
// so that the edits stay with the one node.
constexpr char16_t kGemma4NodeExtendTemplate[] =
    uR"TPL(You are a mind-map assistant. Your ONLY task is to output a single JSON object in the exact format shown below. Do NOT use any other JSON structure. Do NOT invent field names or action names.

## Node to expand: "«node text»"
Node ID: «short id»
«node context block»

## REQUIRED OUTPUT FORMAT
Output ONLY this JSON about "«node text»" (node «short id»). Replace the placeholder strings with real content specific to "«node text»". Use ONLY these action values: addChild, appendDetail, appendNote, setLink.
```json
{"mapEdits":[
  {"action":"addChild","parentId":"«short id»","text":"First subtopic of «node text»","tempId":"t1"},
  {"action":"addChild","parentId":"«short id»","text":"Second subtopic of «node text»","tempId":"t2"},
  {"action":"addChild","parentId":"«short id»","text":"Third subtopic of «node text»","tempId":"t3"},
  {"action":"appendDetail","nodeId":"«short id»","text":"One or two sentence factual definition of «node text»."},
  {"action":"appendNote","nodeId":"«short id»","text":"Longer analysis, key facts, and insights about «node text»."}
]}
```
RULES (mandatory):
  • ALL edits must be about "«node text»" specifically — not about the overall map.
  • The top-level key MUST be "mapEdits" (camelCase, exactly as shown).
  • "action" MUST be one of: addChild, appendDetail, appendNote, setLink.
  • "parentId" / "nodeId" MUST be "«short id»" or a tempId you defined above.
  • Do NOT use actions named add_child, update, or anything else.
  • Do NOT invent node IDs — use only "«short id»" and your own tempIds.
  • "text" must be plain text (no HTML, no markdown).

## Map outline (background context only — do NOT expand these nodes)
«truncated outline»)TPL";
// The marker <8-char-id-from-outline> is not a key of fillTemplate and reaches the model as
// written. The outline that the rules speak of is the map context block, as no separate outline is
// filled in.
constexpr char16_t kGemma4MapExtendTemplate[] =
    uR"TPL(You are a mind-map assistant. Your ONLY task is to output a single JSON object in the exact format shown below. Do NOT use any other JSON structure. Do NOT invent field names or action names.

## Mind map: "«map title»"
«map context block»

## REQUIRED OUTPUT FORMAT
Output ONLY this JSON (no other text before or after). Replace placeholder strings with real content. Use node IDs from the map outline above as parentId / nodeId values. Use ONLY these action values: addChild, appendDetail, appendNote, setLink.
```json
{"mapEdits":[
  {"action":"addChild","parentId":"<8-char-id-from-outline>","text":"New subtopic","tempId":"t1"},
  {"action":"appendDetail","nodeId":"<8-char-id-from-outline>","text":"Factual definition."},
  {"action":"appendNote","nodeId":"<8-char-id-from-outline>","text":"Analysis or key facts."}
]}
```
RULES (mandatory):
  • The top-level key MUST be "mapEdits" (camelCase, exactly as shown).
  • "action" MUST be one of: addChild, appendDetail, appendNote, setLink.
  • "parentId" / "nodeId" MUST be an 8-char id from the outline or a tempId you defined.
  • Do NOT use actions named add_child, update, or anything else.
  • Do NOT invent node IDs — use only IDs from the map outline.
  • "text" must be plain text (no HTML, no markdown).
)TPL";

// The baseline outline cut after its first 40 lines, sheet headings counted.
QString truncatedMapOutline(const QString& outline) {
    // The outline ends with a line feed, so the split leaves an empty last element that would
    // count as a line: "a\nb\n" gives three elements for two lines.
    QStringList lines = outline.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    if (lines.size() <= kOutlineLinesKept)
        return outline;
    // With 43 lines, the first 40 stay and the closing remark says 3; with exactly 40 the outline
    // was already returned unchanged.
    const qsizetype omitted = lines.size() - kOutlineLinesKept;
    return lines.first(kOutlineLinesKept).join(QLatin1Char('\n')) + QStringLiteral("\n… (%1 more nodes omitted for brevity)").arg(omitted);
}

// Only the first opening brace is tried: if its object does not close or does not decode, later
// objects in the text are not looked at.
std::optional<Json> decodeFirstJsonObject(const QString& text) {
    const qsizetype open = text.indexOf(QLatin1Char('{'));
    if (open < 0)
        return std::nullopt;
    const auto close = map_edit_internal::closingOutsideStrings(text, open, QLatin1Char('{'), QLatin1Char('}'));
    if (!close)
        return std::nullopt;
    QString error;
    // Both braces belong to the object, hence the + 1: braces at 5 and 9 give 5 characters. The
    // error text is dropped, as a failed decode just means that this reading does not apply.
    return map_edit_internal::decodeJson(text.mid(open, *close - open + 1), error);
}

// An empty list would count as a result and end the chain in parseMapEdits; nullopt lets the next
// reading try.
std::optional<MapEditList> nonEmpty(MapEditList edits) {
    if (edits.isEmpty())
        return std::nullopt;
    return edits;
}

// {"response":{"mapEdits":[…]}}; elements that fail to read are skipped without a word.
std::optional<MapEditList> unwrapGemmaEnvelope(const QString& text) {
    const std::optional<Json> json = decodeFirstJsonObject(text);
    if (!json || !json->is_object())
        return std::nullopt;
    // The type is checked at each level before the next lookup, so a reply without the envelope
    // ends in nullopt instead of an exception.
    const auto response = json->find("response");
    if (response == json->end() || !response->is_object())
        return std::nullopt;
    const auto list = response->find("mapEdits");
    if (list == response->end() || !list->is_array())
        return std::nullopt;
    MapEditList edits;
    for (const Json& element : *list) {
        if (!element.is_object())
            continue;
        QString error;
        bool typeError = false;
        if (const auto edit = map_edit_internal::readMapEdit(element, error, typeError); edit && edit->isValid())
            edits << *edit;
    }
    return nonEmpty(edits);
}

// Thrown when a key of the alternate schema holds something other than text.
struct NotText {};

// A missing key and a JSON null both count as absent, while a number, list or object throws
// NotText, which decodeAlternateList catches.
std::optional<QString> textOf(const Json& item, const char* key) {
    const auto found = item.find(key);
    if (found == item.end() || found->is_null())
        return std::nullopt;
    if (!found->is_string())
        throw NotText{};
    return QString::fromStdString(found->get_ref<const std::string&>());
}

// The first key present wins and the later ones are not read, so their type does not matter then.
// An empty string counts as present and ends the search.
std::optional<QString> firstTextOf(const Json& item, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (auto value = textOf(item, key))
            return value;
    }
    return std::nullopt;
}

// Maps the field and action names of the alternate schema to a MapEdit. All fields are read before
// the action is examined, so a number as tempId throws even for an action that has no use for it.
std::optional<MapEdit> translateAlternateItem(const Json& item) {
    static const QRegularExpression leadingNonLetters(QStringLiteral("^[^a-zA-Z]+"));
    QString action = textOf(item, "action").value_or(QString());
    // Drops list marks and the like in front of the name: "1. add_child" becomes "add_child". The
    // comparisons below are case-sensitive.
    action.remove(leadingNonLetters);
    const std::optional<QString> parent = firstTextOf(item, {"parent", "parentId"});
    std::optional<QString> target = firstTextOf(item, {"target_id", "nodeId"});
    // Notes and details may name their node as a parent: an append with only "parent" set to
    // "ab12cd34" goes to that node. The reverse does not hold, as addChild needs a real parent
    // key.
    if (!target)
        target = parent;
    const std::optional<QString> text = firstTextOf(item, {"content", "text"});
    const std::optional<QString> tempId = textOf(item, "tempId");
    if (action == u"add_child" || action == u"addChild") {
        if (!parent || !text)
            return std::nullopt;
        return MapEdit{.action = MapEditAction::addChild, .parentId = parent, .text = text, .tempId = tempId};
    }
    // A plain "append" is read as a note, not as a detail.
    if (action == u"append" || action == u"add_note" || action == u"appendNote") {
        if (!target || !text)
            return std::nullopt;
        return MapEdit{.action = MapEditAction::appendNote, .nodeId = target, .text = text};
    }
    if (action == u"add_detail" || action == u"appendDetail") {
        if (!target || !text)
            return std::nullopt;
        return MapEdit{.action = MapEditAction::appendDetail, .nodeId = target, .text = text};
    }
    // Other actions, setLink among them, have no translation here, and the caller skips the item.
    return std::nullopt;
}

std::optional<MapEditList> decodeAlternateList(const Json& list) {
    MapEditList edits;
    // The try surrounds the whole loop, so one NotText rejects the list together with the edits
    // already gathered, whereas an item that is no object or lacks a needed field is merely
    // skipped.
    try {
        for (const Json& item : list) {
            if (!item.is_object())
                continue;
            if (auto edit = translateAlternateItem(item); edit && edit->isValid())
                edits << *edit;
        }
    } catch (const NotText&) {
        return std::nullopt;
    }
    return nonEmpty(edits);
}

// Expects "mapEdits" at the top level, unlike unwrapGemmaEnvelope, and reads its items with the
// alternate names.
std::optional<MapEditList> parseAlternateObject(const QString& text) {
    const std::optional<Json> json = decodeFirstJsonObject(text);
    if (!json || !json->is_object())
        return std::nullopt;
    const auto list = json->find("mapEdits");
    if (list == json->end() || !list->is_array())
        return std::nullopt;
    return decodeAlternateList(*list);
}

// Starts at the first square bracket wherever it stands, so a list under some other key is found
// too: {"edits":[…]} is read from its bracket on. A bracket in prose ahead of the list makes this
// reading fail.
std::optional<MapEditList> parseBareArray(const QString& text) {
    const qsizetype open = text.indexOf(QLatin1Char('['));
    if (open < 0)
        return std::nullopt;
    const auto close = map_edit_internal::closingOutsideStrings(text, open, QLatin1Char('['), QLatin1Char(']'));
    if (!close)
        return std::nullopt;
    QString error;
    const std::optional<Json> json = map_edit_internal::decodeJson(text.mid(open, *close - open + 1), error);
    if (!json || !json->is_array())
        return std::nullopt;
    return decodeAlternateList(*json);
}

}  // namespace

const Gemma4Strategy& Gemma4Strategy::instance() {
    static const Gemma4Strategy strategy;
    return strategy;
}

QString Gemma4Strategy::buildNodeExtendSystemPrompt(const NodeExtendContext& context) const {
    // The outline is the baseline's own, cut only after serializeMap has written it, so ids and
    // indentation match the baseline prompt.
    return fillTemplate(
        kGemma4NodeExtendTemplate,
        {{u"node text", context.node.text()},
         {u"short id", shortNodeId(context.node.id())},
         {u"node context block", NodeAiContextFormatter::buildNodeContextBlock(context.nodes, context.node)},
         {u"truncated outline", truncatedMapOutline(serializeMap(context.map))}});
}

QString Gemma4Strategy::buildMapExtendSystemPrompt(const MapExtendContext& context) const {
    return fillTemplate(kGemma4MapExtendTemplate,
                        {{u"map title", context.map.title()},
                         {u"map context block", NodeAiContextFormatter::buildMapContextBlock(context.map)}});
}

std::optional<MapEditList> Gemma4Strategy::parseMapEdits(const QString& reply) const {
    // The key is normalised first, then bare ids are quoted; all four readings get this text, not
    // the raw reply.
    const QString text = MapEditJson::quoteBareIds(MapEditJson::canonicaliseKey(reply));
    if (auto edits = unwrapGemmaEnvelope(text))
        return edits;
    if (auto edits = baselineElseTolerant(text))
        return edits;
    if (auto edits = parseAlternateObject(text))
        return edits;
    // The last resort: nullopt from here means that no reading found edits in the reply.
    return parseBareArray(text);
}

}  // namespace idealoom
