/*
 * Turns a map or a node into system prompts, and a model's reply into map edits or plain research
 * text, as the baseline for other strategies. Prompts come from templates whose «…» placeholders
 * are filled with titles, ids and context blocks; the node extend prompt also embeds the outline
 * that serializeMap writes by walking each sheet's tree depth first. Replies lose their reasoning
 * before they are read, except in the tolerant fallback. The class adds no data members, so the
 * shared instance carries nothing of its own from one call to the next.
 */
#include "ai/strategies/default_strategy.h"

#include <QSet>

#include "ai/models/json_repair.h"
#include "ai/models/node_ai_context.h"
#include "ai/models/prompt_template.h"
#include "ai/models/sheet_tree.h"

namespace idealoom {

using prompt_internal::fillTemplate;

namespace {

// Fills the setLink sample in both extend templates, so the two show the same address.
const QString kExampleReferenceUrl = QStringLiteral("https://example.com/reference");

// The names between « and » are the keys that buildChatSystemPrompt hands to fillTemplate, so
// renaming a placeholder needs the same change there.
constexpr char16_t kChatMapIntro[] = uR"TPL(You are an expert assistant focused on the mind map "«map title»". Your goal is to help the user understand, research, and expand the knowledge in this mind map.)TPL";
constexpr char16_t kChatNodeIntro[] = uR"TPL(You are an expert assistant focused on the node "«node text»" within the mind map "«map title»". Your goal is to help the user understand, research, and expand the knowledge related to this specific node.)TPL";
// Has no placeholders, so it is converted directly instead of going through fillTemplate; it
// closes both the map and the node chat prompt.
constexpr char16_t kLatexRule[] = uR"TPL(Write every formula, equation and mathematical symbol as LaTeX: inline between $ and $, a displayed equation on its own line between $$ and $$. Never write mathematics as ASCII and never put a formula in backticks (no m_i, sqrt(x), x^2, <=).)TPL";
// The target node is known here, so the sample edits carry its real short id. The tempId t1 shows
// the model how a later edit can hang a child below a node that an earlier edit adds.
constexpr char16_t kDefaultNodeExtendTemplate[] =
    uR"TPL(You are an expert assistant focused on the node "«node text»" within the mind map "«map title»". Your goal is to expand the knowledge related to this specific node by adding child nodes, a factual detail, and a research note.

## Node: "«node text»"
Node ID: [«short id»]
«node context block»

## Full map outline (background context)
«outline lines»

Enrich the subtree of "«node text»" by including a JSON code block.
Choose the action type that best fits the content:
  • addChild    — a new distinct sub-concept worth its own node
  • appendDetail— a short factual definition or description (≤2 sentences)
  • appendNote  — a longer analysis, caveat, source citation, or research note
  • setLink     — an authoritative reference URL
  • renameNode  — rename an existing node to a clearer label
  • deleteNode  — remove a node that is redundant or incorrect

```json
{"mapEdits":[
  {"action":"addChild","parentId":"«short id»","text":"Subtopic","tempId":"t1"},
  {"action":"addChild","parentId":"t1","text":"Detail"},
  {"action":"appendDetail","nodeId":"«short id»","text":"Plain-text definition of this node."},
  {"action":"appendNote","nodeId":"«short id»","text":"Longer analysis, caveats, or cited sources."},
  {"action":"setLink","nodeId":"«short id»","url":"«example reference URL»"}
]}
```
Rules:
  • parentId / nodeId must be an exact ID from the map outline or a tempId you assigned.
  • Never invent a nodeId.
  • text for appendDetail / appendNote must be plain text (no HTML or markdown).
  • Only set a link when you are confident the URL is real and authoritative.
)TPL";
// No single node is the target here, so <nodeId> is not a key of fillTemplate and reaches the
// model as written; the rules after the sample tell it to put in an id from the context block.
constexpr char16_t kDefaultMapExtendTemplate[] =
    uR"TPL(You are an expert assistant focused on the mind map "«map title»". Your goal is to expand the knowledge in this mind map by adding child nodes, factual details, and research notes.

«map context block»


Enrich this mind map by including a JSON code block.
Choose the action type that best fits the content:
  • addChild    — a new distinct sub-concept worth its own node
  • appendDetail— a short factual definition or description (≤2 sentences)
  • appendNote  — a longer analysis, caveat, source citation, or research note
  • setLink     — an authoritative reference URL
  • renameNode  — rename an existing node to a clearer label
  • deleteNode  — remove a node that is redundant or incorrect

```json
{"mapEdits":[
  {"action":"addChild","parentId":"<nodeId>","text":"Subtopic","tempId":"t1"},
  {"action":"addChild","parentId":"t1","text":"Detail"},
  {"action":"appendDetail","nodeId":"<nodeId>","text":"Plain-text definition."},
  {"action":"appendNote","nodeId":"<nodeId>","text":"Analysis, caveats, cited sources."},
  {"action":"setLink","nodeId":"<nodeId>","url":"«example reference URL»"}
]}
```
Rules:
  • <nodeId> above is a PLACEHOLDER. Replace it with a real 8-character ID copied from the map context. Never output the literal text "<nodeId>".
  • parentId / nodeId must be an exact ID from the map context above or a tempId you assigned.
  • Never invent a nodeId.
  • text for appendDetail / appendNote must be plain text (no HTML or markdown).
  • Only set a link when you are confident the URL is real and authoritative.
)TPL";

// Writes the node's line, then its children one level deeper: a root at level 0 gives "- [id]
// Root" and its child " - [id] Child". The caller must put the starting index into visited, since
// only children are added here.
void appendNode(QString& out, const SheetTree& tree, qsizetype index, int level, QSet<qsizetype>& visited) {
    const MindMapNode& node = tree.node(index);
    out += QString(level, QLatin1Char(' '));
    out += QStringLiteral("- [");
    out += shortNodeId(node.id());
    out += QStringLiteral("] ");
    out += node.text();
    out += QLatin1Char('\n');
    // A collapsed node keeps its own line; only what lies below it is left out.
    if (node.collapsed())
        return;
    for (qsizetype child : tree.childrenOf(index)) {
        // A damaged map whose links loop must still end.
        if (visited.contains(child))
            continue;
        // Marked before the recursion, so that a link leading back here from deeper down is
        // already known; marking afterwards would let a loop recurse without end.
        visited.insert(child);
        appendNode(out, tree, child, level + 1, visited);
    }
}

}  // namespace

const DefaultStrategy& DefaultStrategy::instance() {
    // Built once, on the first call, even when several threads arrive together.
    static const DefaultStrategy strategy;
    return strategy;
}

QString DefaultStrategy::buildChatSystemPrompt(const ChatPromptContext& context) const {
    // The map may be null, and the title then falls back to the words "mind map".
    const QString title = context.map ? context.map->title() : QStringLiteral("mind map");
    const QString latexRule = QString::fromUtf16(kLatexRule);
    if (context.node) {
        // A node's thread carries its context whatever the map-context setting says.
        return fillTemplate(kChatNodeIntro, {{u"node text", context.node->text()}, {u"map title", title}}) +
               QStringLiteral("\n\n") +
               NodeAiContextFormatter::buildNodeContextBlock(context.nodes, *context.node) +
               QStringLiteral("\n\n") + latexRule;
    }
    QString prompt = fillTemplate(kChatMapIntro, {{u"map title", title}}) + QStringLiteral("\n\n");
    // Without a map, or with the setting off, the prompt is just the intro, a blank line and the
    // LaTeX rule.
    if (context.map && context.settings.useMapContext)
        prompt += NodeAiContextFormatter::buildMapContextBlock(*context.map) + QStringLiteral("\n\n\n");
    return prompt + latexRule;
}

QString DefaultStrategy::buildNodeExtendSystemPrompt(const NodeExtendContext& context) const {
    // The outline goes in uncut and covers all sheets, not only the one that holds the node. Its
    // ids and the sample's id both come from shortNodeId, so the model sees one spelling for a
    // node.
    return fillTemplate(
        kDefaultNodeExtendTemplate,
        {{u"node text", context.node.text()},
         {u"map title", context.map.title()},
         {u"short id", shortNodeId(context.node.id())},
         {u"node context block", NodeAiContextFormatter::buildNodeContextBlock(context.nodes, context.node)},
         {u"outline lines", serializeMap(context.map)},
         {u"example reference URL", kExampleReferenceUrl}});
}

QString DefaultStrategy::buildMapExtendSystemPrompt(const MapExtendContext& context) const {
    return fillTemplate(kDefaultMapExtendTemplate,
                        {{u"map title", context.map.title()},
                         {u"map context block", NodeAiContextFormatter::buildMapContextBlock(context.map)},
                         {u"example reference URL", kExampleReferenceUrl}});
}

std::optional<MapEditList> DefaultStrategy::parseMapEdits(const QString& reply) const { return baselineReading(reply); }

QString DefaultStrategy::postProcessResearch(const QString& reply) const {
    // Reasoning goes first, so that plainTextResearch works on the answer alone.
    return plainTextResearch(stripReasoning(reply));
}

QString DefaultStrategy::serializeMap(const MindMap& map) {
    QString out;
    // Headings appear only from two sheets on; the outline of a single sheet starts directly with
    // its root line.
    const bool severalSheets = map.sheets().size() > 1;
    for (const Sheet& sheet : map.sheets()) {
        if (severalSheets)
            out += QStringLiteral("### ") + sheet.title() + QLatin1Char('\n');
        const SheetTree tree(map, sheet);
        if (const auto root = tree.root()) {
            // Each sheet gets a fresh set, seeded with the root so that a link back to it is
            // skipped. A sheet without a root adds at most its heading.
            QSet<qsizetype> visited{*root};
            appendNode(out, tree, *root, 0, visited);
        }
    }
    return out;
}

std::optional<MapEditList> DefaultStrategy::baselineReading(const QString& text) {
    return MapEdit::parseMapEdits(stripReasoning(text));
}

std::optional<MapEditList> DefaultStrategy::baselineElseTolerant(const QString& text) {
    // The test is whether there is a reading, not whether it holds edits: an empty list, if the
    // baseline gives one, is returned without trying the tolerant parse.
    if (auto edits = baselineReading(text))
        return edits;
    // The tolerant parse reads the text with any reasoning left in.
    return MapEditJson::tolerantParse(text);
}

}  // namespace idealoom
