/*
 * Pins down the exact system prompts of the model strategies, along with their note clean-up,
 * extra request fields and output reserves. The long raw strings are the expected prompts; each
 * PromptCase ties a strategy's class name to two of them, and the StrategyPrompts fixture looks
 * the strategy up and builds its prompts from the example map. Separate tests then use small maps
 * made for one edge each: text inserted unescaped, an empty outline, and an outline cut at 40
 * lines. The remaining tests walk all shared strategy instances, so a newly added strategy is
 * measured against the same expectations.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/models/ai_prompts_fixture.h"
#include "ai/strategies/default_strategy.h"
#include "ai/strategies/gemma4_strategy.h"
#include "ai/strategy_choice/model_strategies.h"
#include "support/text_literals.h"

// The prompts each strategy sends, compared as exact text for the worked example map, and what
// each strategy adds to or keeps free in a request.
namespace idealoom {
namespace {

using namespace prompts_fixture;

using testing::s;

// Every other setting keeps its default, so a difference between two chat prompts comes from this
// flag alone.
AiSettings withMapContext(bool on) {
    AiSettings settings;
    settings.useMapContext = on;
    return settings;
}

// Chat prompt for a whole map with map context on. In this and the following raw strings every
// space, blank line and final line break is part of the comparison, so reformatting them breaks
// the tests. Depth shows as two more spaces per level, two blank lines part the map from the
// formula instruction, and there is no line break at the end.
const char* const kChatMap = R"GOLD(You are an expert assistant focused on the mind map "Solar system". Your goal is to help the user understand, research, and expand the knowledge in this mind map.

## Map context: "Solar system"
- Root: "Sun"
  Node ID: [a1b2c3d4]
  - Branch: "Planets"
    Node ID: [b7e41f02]
    Note: Eight & counting
    Tags: astronomy
    - "Earth"
      Node ID: [c93d5a60]
      Attributes: moons=1
  - Branch: "Comets"
    Node ID: [d20f8c11]


Write every formula, equation and mathematical symbol as LaTeX: inline between $ and $, a displayed equation on its own line between $$ and $$. Never write mathematics as ASCII and never put a formula in backticks (no m_i, sqrt(x), x^2, <=).)GOLD";

// With map context off, the whole block from the "## Map context" heading on is gone, but the
// map's title still appears in the opening sentence. One blank line, not two, separates the two
// remaining paragraphs.
const char* const kChatMapOff = R"GOLD(You are an expert assistant focused on the mind map "Solar system". Your goal is to help the user understand, research, and expand the knowledge in this mind map.

Write every formula, equation and mathematical symbol as LaTeX: inline between $ and $, a displayed equation on its own line between $$ and $$. Never write mathematics as ASCII and never put a formula in backticks (no m_i, sqrt(x), x^2, <=).)GOLD";

// Expected when no map is given: the words "mind map" take the place of the title. It is otherwise
// the same text as kChatMapOff, even though the test asks for it with map context switched on.
const char* const kChatGeneral = R"GOLD(You are an expert assistant focused on the mind map "mind map". Your goal is to help the user understand, research, and expand the knowledge in this mind map.

Write every formula, equation and mathematical symbol as LaTeX: inline between $ and $, a displayed equation on its own line between $$ and $$. Never write mathematics as ASCII and never put a formula in backticks (no m_i, sqrt(x), x^2, <=).)GOLD";

// Chat about one node shows the way from the root to it, its siblings and its direct children
// instead of the whole map. "Comets" therefore appears only as a sibling's name, without the ID it
// has in kChatMap.
const char* const kChatNode = R"GOLD(You are an expert assistant focused on the node "Planets" within the mind map "Solar system". Your goal is to help the user understand, research, and expand the knowledge related to this specific node.

## Connected context (root -> selected node)
- Root: "Sun"
  Node ID: [a1b2c3d4]
- Selected: "Planets"
  Node ID: [b7e41f02]
  Note: Eight & counting
  Tags: astronomy
  Siblings: "Comets"
Path from root: Sun > Planets

Immediate children:
- "Earth"
  Node ID: [c93d5a60]
  Attributes: moons=1

Write every formula, equation and mathematical symbol as LaTeX: inline between $ and $, a displayed equation on its own line between $$ and $$. Never write mathematics as ASCII and never put a formula in backticks (no m_i, sqrt(x), x^2, <=).)GOLD";

// Expansion prompt for one node, shared by the strategies without wording of their own. It gives
// the node's surroundings first and then the whole map as an outline, which indents by one space
// per level and puts the ID before the text. The JSON example already contains the real ID
// b7e41f02, so parentId and nodeId can be copied from it as they stand. The text ends with a line
// break, and the formula instruction of the chat prompts is absent.
const char* const kNodeExtend = R"GOLD(You are an expert assistant focused on the node "Planets" within the mind map "Solar system". Your goal is to expand the knowledge related to this specific node by adding child nodes, a factual detail, and a research note.

## Node: "Planets"
Node ID: [b7e41f02]
## Connected context (root -> selected node)
- Root: "Sun"
  Node ID: [a1b2c3d4]
- Selected: "Planets"
  Node ID: [b7e41f02]
  Note: Eight & counting
  Tags: astronomy
  Siblings: "Comets"
Path from root: Sun > Planets

Immediate children:
- "Earth"
  Node ID: [c93d5a60]
  Attributes: moons=1

## Full map outline (background context)
- [a1b2c3d4] Sun
 - [b7e41f02] Planets
  - [c93d5a60] Earth
 - [d20f8c11] Comets


Enrich the subtree of "Planets" by including a JSON code block.
Choose the action type that best fits the content:
  • addChild    — a new distinct sub-concept worth its own node
  • appendDetail— a short factual definition or description (≤2 sentences)
  • appendNote  — a longer analysis, caveat, source citation, or research note
  • setLink     — an authoritative reference URL
  • renameNode  — rename an existing node to a clearer label
  • deleteNode  — remove a node that is redundant or incorrect

```json
{"mapEdits":[
  {"action":"addChild","parentId":"b7e41f02","text":"Subtopic","tempId":"t1"},
  {"action":"addChild","parentId":"t1","text":"Detail"},
  {"action":"appendDetail","nodeId":"b7e41f02","text":"Plain-text definition of this node."},
  {"action":"appendNote","nodeId":"b7e41f02","text":"Longer analysis, caveats, or cited sources."},
  {"action":"setLink","nodeId":"b7e41f02","url":"https://example.com/reference"}
]}
```
Rules:
  • parentId / nodeId must be an exact ID from the map outline or a tempId you assigned.
  • Never invent a nodeId.
  • text for appendDetail / appendNote must be plain text (no HTML or markdown).
  • Only set a link when you are confident the URL is real and authoritative.
)GOLD";

// Expansion prompt for the whole map. No single node is the target, so the JSON example carries
// "<nodeId>" where kNodeExtend has a real ID, and an extra first rule tells the model to replace
// it. The map block is the one from kChatMap, and the final line break is again part of the text.
const char* const kMapExtend = R"GOLD(You are an expert assistant focused on the mind map "Solar system". Your goal is to expand the knowledge in this mind map by adding child nodes, factual details, and research notes.

## Map context: "Solar system"
- Root: "Sun"
  Node ID: [a1b2c3d4]
  - Branch: "Planets"
    Node ID: [b7e41f02]
    Note: Eight & counting
    Tags: astronomy
    - "Earth"
      Node ID: [c93d5a60]
      Attributes: moons=1
  - Branch: "Comets"
    Node ID: [d20f8c11]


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
  {"action":"setLink","nodeId":"<nodeId>","url":"https://example.com/reference"}
]}
```
Rules:
  • <nodeId> above is a PLACEHOLDER. Replace it with a real 8-character ID copied from the map context. Never output the literal text "<nodeId>".
  • parentId / nodeId must be an exact ID from the map context above or a tempId you assigned.
  • Never invent a nodeId.
  • text for appendDetail / appendNote must be plain text (no HTML or markdown).
  • Only set a link when you are confident the URL is real and authoritative.
)GOLD";

// The text of kNodeExtend followed by two blank lines and a paragraph on IDs. That paragraph
// numbers the addChild entries by position: the first is "t1", the second "t2", which agrees with
// the example, where the second entry nests under "t1". The shared part is written out again here,
// so a change to the common wording has to be made in kNodeExtend, kMistralNode and kQwen25Node
// alike.
const char* const kMistralNode = R"GOLD(You are an expert assistant focused on the node "Planets" within the mind map "Solar system". Your goal is to expand the knowledge related to this specific node by adding child nodes, a factual detail, and a research note.

## Node: "Planets"
Node ID: [b7e41f02]
## Connected context (root -> selected node)
- Root: "Sun"
  Node ID: [a1b2c3d4]
- Selected: "Planets"
  Node ID: [b7e41f02]
  Note: Eight & counting
  Tags: astronomy
  Siblings: "Comets"
Path from root: Sun > Planets

Immediate children:
- "Earth"
  Node ID: [c93d5a60]
  Attributes: moons=1

## Full map outline (background context)
- [a1b2c3d4] Sun
 - [b7e41f02] Planets
  - [c93d5a60] Earth
 - [d20f8c11] Comets


Enrich the subtree of "Planets" by including a JSON code block.
Choose the action type that best fits the content:
  • addChild    — a new distinct sub-concept worth its own node
  • appendDetail— a short factual definition or description (≤2 sentences)
  • appendNote  — a longer analysis, caveat, source citation, or research note
  • setLink     — an authoritative reference URL
  • renameNode  — rename an existing node to a clearer label
  • deleteNode  — remove a node that is redundant or incorrect

```json
{"mapEdits":[
  {"action":"addChild","parentId":"b7e41f02","text":"Subtopic","tempId":"t1"},
  {"action":"addChild","parentId":"t1","text":"Detail"},
  {"action":"appendDetail","nodeId":"b7e41f02","text":"Plain-text definition of this node."},
  {"action":"appendNote","nodeId":"b7e41f02","text":"Longer analysis, caveats, or cited sources."},
  {"action":"setLink","nodeId":"b7e41f02","url":"https://example.com/reference"}
]}
```
Rules:
  • parentId / nodeId must be an exact ID from the map outline or a tempId you assigned.
  • Never invent a nodeId.
  • text for appendDetail / appendNote must be plain text (no HTML or markdown).
  • Only set a link when you are confident the URL is real and authoritative.


IMPORTANT about IDs: the addChild entries in your "mapEdits" array are numbered in order — the first is "t1", the second "t2", and so on. To nest under a node you are adding in this same block, set parentId to that number ("t1", "t2", …). Otherwise set parentId to a real ID copied from the outline above. Never use a number higher than the count of addChild entries you emit.)GOLD";

// kMapExtend with the same closing paragraph as kMistralNode, word for word. A change to the
// common map wording has to be repeated in kMapExtend, here and in kQwen25Map. The added paragraph
// ends without a line break, unlike the text it is added to.
const char* const kMistralMap = R"GOLD(You are an expert assistant focused on the mind map "Solar system". Your goal is to expand the knowledge in this mind map by adding child nodes, factual details, and research notes.

## Map context: "Solar system"
- Root: "Sun"
  Node ID: [a1b2c3d4]
  - Branch: "Planets"
    Node ID: [b7e41f02]
    Note: Eight & counting
    Tags: astronomy
    - "Earth"
      Node ID: [c93d5a60]
      Attributes: moons=1
  - Branch: "Comets"
    Node ID: [d20f8c11]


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
  {"action":"setLink","nodeId":"<nodeId>","url":"https://example.com/reference"}
]}
```
Rules:
  • <nodeId> above is a PLACEHOLDER. Replace it with a real 8-character ID copied from the map context. Never output the literal text "<nodeId>".
  • parentId / nodeId must be an exact ID from the map context above or a tempId you assigned.
  • Never invent a nodeId.
  • text for appendDetail / appendNote must be plain text (no HTML or markdown).
  • Only set a link when you are confident the URL is real and authoritative.


IMPORTANT about IDs: the addChild entries in your "mapEdits" array are numbered in order — the first is "t1", the second "t2", and so on. To nest under a node you are adding in this same block, set parentId to that number ("t1", "t2", …). Otherwise set parentId to a real ID copied from the outline above. Never use a number higher than the count of addChild entries you emit.)GOLD";

// Also kNodeExtend plus a paragraph on IDs, but with another rule than kMistralNode. New nodes are
// not counted by position; instead an addChild that later receives a detail or note must carry a
// tempId, and exactly that tempId must be repeated as the nodeId.
const char* const kQwen25Node = R"GOLD(You are an expert assistant focused on the node "Planets" within the mind map "Solar system". Your goal is to expand the knowledge related to this specific node by adding child nodes, a factual detail, and a research note.

## Node: "Planets"
Node ID: [b7e41f02]
## Connected context (root -> selected node)
- Root: "Sun"
  Node ID: [a1b2c3d4]
- Selected: "Planets"
  Node ID: [b7e41f02]
  Note: Eight & counting
  Tags: astronomy
  Siblings: "Comets"
Path from root: Sun > Planets

Immediate children:
- "Earth"
  Node ID: [c93d5a60]
  Attributes: moons=1

## Full map outline (background context)
- [a1b2c3d4] Sun
 - [b7e41f02] Planets
  - [c93d5a60] Earth
 - [d20f8c11] Comets


Enrich the subtree of "Planets" by including a JSON code block.
Choose the action type that best fits the content:
  • addChild    — a new distinct sub-concept worth its own node
  • appendDetail— a short factual definition or description (≤2 sentences)
  • appendNote  — a longer analysis, caveat, source citation, or research note
  • setLink     — an authoritative reference URL
  • renameNode  — rename an existing node to a clearer label
  • deleteNode  — remove a node that is redundant or incorrect

```json
{"mapEdits":[
  {"action":"addChild","parentId":"b7e41f02","text":"Subtopic","tempId":"t1"},
  {"action":"addChild","parentId":"t1","text":"Detail"},
  {"action":"appendDetail","nodeId":"b7e41f02","text":"Plain-text definition of this node."},
  {"action":"appendNote","nodeId":"b7e41f02","text":"Longer analysis, caveats, or cited sources."},
  {"action":"setLink","nodeId":"b7e41f02","url":"https://example.com/reference"}
]}
```
Rules:
  • parentId / nodeId must be an exact ID from the map outline or a tempId you assigned.
  • Never invent a nodeId.
  • text for appendDetail / appendNote must be plain text (no HTML or markdown).
  • Only set a link when you are confident the URL is real and authoritative.


IMPORTANT about IDs: if you add a node with addChild and then want to give that same node a detail or note, you MUST put a tempId on the addChild and use that EXACT tempId as the nodeId of the appendDetail / appendNote. Every nodeId must be either an ID copied verbatim from the outline or a tempId you assigned in this block — never invent one.)GOLD";

// kMapExtend with the closing paragraph of kQwen25Node. The paragraph is the same for a node and
// for a map, so both expected texts have to change together.
const char* const kQwen25Map = R"GOLD(You are an expert assistant focused on the mind map "Solar system". Your goal is to expand the knowledge in this mind map by adding child nodes, factual details, and research notes.

## Map context: "Solar system"
- Root: "Sun"
  Node ID: [a1b2c3d4]
  - Branch: "Planets"
    Node ID: [b7e41f02]
    Note: Eight & counting
    Tags: astronomy
    - "Earth"
      Node ID: [c93d5a60]
      Attributes: moons=1
  - Branch: "Comets"
    Node ID: [d20f8c11]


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
  {"action":"setLink","nodeId":"<nodeId>","url":"https://example.com/reference"}
]}
```
Rules:
  • <nodeId> above is a PLACEHOLDER. Replace it with a real 8-character ID copied from the map context. Never output the literal text "<nodeId>".
  • parentId / nodeId must be an exact ID from the map context above or a tempId you assigned.
  • Never invent a nodeId.
  • text for appendDetail / appendNote must be plain text (no HTML or markdown).
  • Only set a link when you are confident the URL is real and authoritative.


IMPORTANT about IDs: if you add a node with addChild and then want to give that same node a detail or note, you MUST put a tempId on the addChild and use that EXACT tempId as the nodeId of the appendDetail / appendNote. Every nodeId must be either an ID copied verbatim from the outline or a tempId you assigned in this block — never invent one.)GOLD";

// A wording of its own rather than an extension of kNodeExtend. It allows four actions, leaving
// out renameNode and deleteNode, and its example spells out five edits with the node's title
// filled in. The heading gives the ID without brackets, whereas the context block keeps them. The
// outline comes last, after the rules, and the GemmaOutline tests depend on that: they treat
// everything after its heading as outline.
const char* const kGemmaNode = R"GOLD(You are a mind-map assistant. Your ONLY task is to output a single JSON object in the exact format shown below. Do NOT use any other JSON structure. Do NOT invent field names or action names.

## Node to expand: "Planets"
Node ID: b7e41f02
## Connected context (root -> selected node)
- Root: "Sun"
  Node ID: [a1b2c3d4]
- Selected: "Planets"
  Node ID: [b7e41f02]
  Note: Eight & counting
  Tags: astronomy
  Siblings: "Comets"
Path from root: Sun > Planets

Immediate children:
- "Earth"
  Node ID: [c93d5a60]
  Attributes: moons=1

## REQUIRED OUTPUT FORMAT
Output ONLY this JSON about "Planets" (node b7e41f02). Replace the placeholder strings with real content specific to "Planets". Use ONLY these action values: addChild, appendDetail, appendNote, setLink.
```json
{"mapEdits":[
  {"action":"addChild","parentId":"b7e41f02","text":"First subtopic of Planets","tempId":"t1"},
  {"action":"addChild","parentId":"b7e41f02","text":"Second subtopic of Planets","tempId":"t2"},
  {"action":"addChild","parentId":"b7e41f02","text":"Third subtopic of Planets","tempId":"t3"},
  {"action":"appendDetail","nodeId":"b7e41f02","text":"One or two sentence factual definition of Planets."},
  {"action":"appendNote","nodeId":"b7e41f02","text":"Longer analysis, key facts, and insights about Planets."}
]}
```
RULES (mandatory):
  • ALL edits must be about "Planets" specifically — not about the overall map.
  • The top-level key MUST be "mapEdits" (camelCase, exactly as shown).
  • "action" MUST be one of: addChild, appendDetail, appendNote, setLink.
  • "parentId" / "nodeId" MUST be "b7e41f02" or a tempId you defined above.
  • Do NOT use actions named add_child, update, or anything else.
  • Do NOT invent node IDs — use only "b7e41f02" and your own tempIds.
  • "text" must be plain text (no HTML, no markdown).

## Map outline (background context only — do NOT expand these nodes)
- [a1b2c3d4] Sun
 - [b7e41f02] Planets
  - [c93d5a60] Earth
 - [d20f8c11] Comets
)GOLD";

// The map counterpart of kGemmaNode, with the same four actions. Its example uses
// "<8-char-id-from-outline>" where a real ID has to go, one blank line instead of two follows the
// map block, and no separate outline is added at the end, since the map block already lists the
// nodes with their IDs.
const char* const kGemmaMap = R"GOLD(You are a mind-map assistant. Your ONLY task is to output a single JSON object in the exact format shown below. Do NOT use any other JSON structure. Do NOT invent field names or action names.

## Mind map: "Solar system"
## Map context: "Solar system"
- Root: "Sun"
  Node ID: [a1b2c3d4]
  - Branch: "Planets"
    Node ID: [b7e41f02]
    Note: Eight & counting
    Tags: astronomy
    - "Earth"
      Node ID: [c93d5a60]
      Attributes: moons=1
  - Branch: "Comets"
    Node ID: [d20f8c11]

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
)GOLD";

// The class name serves both as the lookup key and as the test name suffix, so it has to match
// what strategyByClassName knows. The two pointers refer to the expected texts above, which
// several cases share.
struct PromptCase {
    const char* strategy;
    const char* nodeExtend;
    const char* mapExtend;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PromptCase. Without it a failing case would be printed as the raw bytes of its pointers.
void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.strategy; }

// Builds the example map anew for each test and resolves the strategy from the parameter on
// demand.
class StrategyPrompts : public ::testing::TestWithParam<PromptCase> {
protected:
    const ModelStrategy& strategy() const {
        const ModelStrategy* found = strategyByClassName(GetParam().strategy);
        // A misspelt class name in the table gives a null pointer. Throwing turns that into an
        // ordinary test failure instead of a null dereference.
        if (!found)
            throw std::logic_error("unknown strategy");
        return *found;
    }
    const MindMap map = solarSystem();
    // Refers into map, so it has to be declared after it: members are initialized in order of
    // declaration.
    const MindMapNode& planets = nodeWithId(map, planetsId);
};

TEST_P(StrategyPrompts, NodeExtend) {
    // The context takes the map, the node to expand and the nodes to work on. The node is one of
    // the map's own, which the path and sibling lines of the expected text need.
    EXPECT_EQ(s(strategy().buildNodeExtendSystemPrompt({map, planets, map.nodes()})), GetParam().nodeExtend);
}

// Only the map is given here, as no node is singled out.
TEST_P(StrategyPrompts, MapExtend) { EXPECT_EQ(s(strategy().buildMapExtendSystemPrompt({map})), GetParam().mapExtend); }

// No strategy has a chat prompt of its own.
TEST_P(StrategyPrompts, ChatOfAMapANodeAndInGeneral) {
    // The context is filled by member name, and whatever is left out keeps its default. Here node
    // is left out, which makes this a chat about the whole map.
    EXPECT_EQ(s(strategy().buildChatSystemPrompt({.settings = withMapContext(true), .map = map, .nodes = map.nodes()})), kChatMap);
    EXPECT_EQ(s(strategy().buildChatSystemPrompt({.settings = withMapContext(false), .map = map, .nodes = map.nodes()})),
              kChatMapOff);
    // The map is missing although the setting asks for its context, so there is nothing to
    // describe and only the general wording remains.
    EXPECT_EQ(s(strategy().buildChatSystemPrompt({.settings = withMapContext(true)})), kChatGeneral);
    // A node's thread carries its context block whatever the map-context setting says.
    EXPECT_EQ(s(strategy().buildChatSystemPrompt(
                  {.settings = withMapContext(false), .map = map, .node = planets, .nodes = map.nodes()})),
              kChatNode);
}

// The LM Studio variants are expected to send the same prompts as their counterparts. Only the
// Gemma, Mistral and Qwen25 pairs depart from the default texts; the remaining rows reuse
// kNodeExtend and kMapExtend. A new strategy needs a row here and a new count in the
// StrategyLookup test, since this table is not derived from the list of strategies.
INSTANTIATE_TEST_SUITE_P(
    AllTwelve, StrategyPrompts,
    ::testing::Values(PromptCase{"DefaultStrategy", kNodeExtend, kMapExtend},
                      PromptCase{"Gemma4Strategy", kGemmaNode, kGemmaMap},
                      PromptCase{"Gemma4LmStudioStrategy", kGemmaNode, kGemmaMap},
                      PromptCase{"MistralStrategy", kMistralNode, kMistralMap},
                      PromptCase{"MistralLmStudioStrategy", kMistralNode, kMistralMap},
                      PromptCase{"Qwen25Strategy", kQwen25Node, kQwen25Map},
                      PromptCase{"Qwen25LmStudioStrategy", kQwen25Node, kQwen25Map},
                      PromptCase{"Qwen36Strategy", kNodeExtend, kMapExtend},
                      PromptCase{"Qwen36LmStudioStrategy", kNodeExtend, kMapExtend},
                      PromptCase{"BonsaiLmStudioStrategy", kNodeExtend, kMapExtend},
                      PromptCase{"MuseGlimmerStrategy", kNodeExtend, kMapExtend},
                      PromptCase{"MuseGlimmerLmStudioStrategy", kNodeExtend, kMapExtend}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.strategy); });

TEST(PromptInsertions, NodeTextGoesInUnchangedEverywhereAlsoInsideTheJsonExamples) {
    // Quotes, guillemets and a line break are the characters that escaping or trimming would
    // alter. Counting the whole text therefore also proves that each insertion left it as it was.
    const QString text = "Say \"«short id»\"\nnow";
    // The only node is the root of the only sheet, and its ID has three characters. The ampersand
    // and the tag in the title would show any HTML escaping.
    const MindMap map = mapOf("T & <b>", {sheet("s1", "S", "abc")}, {node("abc", std::nullopt, text)});
    const NodeExtendContext context{map, map.nodes()[0], map.nodes()};
    const QString baseline = DefaultStrategy::instance().buildNodeExtendSystemPrompt(context);
    // The six places can be counted in kNodeExtend by looking for Planets: the opening sentence,
    // the node heading, the context line, the path, the outline and the sentence that starts with
    // "Enrich".
    EXPECT_EQ(baseline.count(text), 6) << s(baseline);
    EXPECT_TRUE(baseline.contains("the mind map \"T & <b>\"")) << s(baseline);
    // A short id shorter than 8 characters stands whole.
    EXPECT_TRUE(baseline.contains("Node ID: [abc]\n")) << s(baseline);
    // The ID in the JSON example has to be the same as in the heading, otherwise the model would
    // be shown an ID that is not in the outline.
    EXPECT_TRUE(baseline.contains(R"({"action":"appendDetail","nodeId":"abc","text":"Plain-text definition of this node."})"));
    const QString gemma = Gemma4Strategy::instance().buildNodeExtendSystemPrompt(context);
    // In kGemmaNode the title stands twelve times: the heading, the context line, the path, twice
    // in the output instruction, five times in the JSON example, once in the rules and once in the
    // outline.
    EXPECT_EQ(gemma.count(text), 12) << s(gemma);
    // The expected line is put together by plain concatenation, so the quotes and the line break
    // of the text are looked for unescaped inside the example.
    EXPECT_TRUE(gemma.contains("\"text\":\"First subtopic of " + text + "\",\"tempId\":\"t1\"}")) << s(gemma);
    EXPECT_TRUE(gemma.contains("Node ID: abc\n")) << s(gemma);
}

TEST(PromptInsertions, EmptyOutlineLeavesTwoBlankLinesAfterItsHeading) {
    // The sheet names a root that is not among the nodes, so the outline has no node to start from
    // and comes out empty although the map does hold one.
    const MindMap map = mapOf("M", {sheet("s1", "S", "missing")}, {node("n1", std::nullopt, "N")});
    const QString prompt = DefaultStrategy::instance().buildNodeExtendSystemPrompt({map, map.nodes()[0], map.nodes()});
    // The first line break ends the heading and the other two are the blank lines. They are the
    // same two that follow a filled outline in kNodeExtend, so an empty outline removes its own
    // lines and nothing else.
    EXPECT_TRUE(prompt.contains("## Full map outline (background context)\n\n\nEnrich the subtree of \"N\"")) << s(prompt);
}

// Despite the name the map is flat: n1, n2 and so on are all children of n0. The count includes
// the root, so nodeCount 40 gives n0 to n39, and a count of 1 gives the root alone. With a single
// sheet the outline has one line per node, which lets the tests choose the number of lines
// exactly.
MindMap chainMap(int nodeCount) {
    std::vector<MindMapNode> nodes{node("n0", std::nullopt, "Root")};
    for (int i = 1; i < nodeCount; ++i)
        nodes.push_back(node(QStringLiteral("n%1").arg(i), "n0", QStringLiteral("Child %1").arg(i)));
    return mapOf("Chain", {sheet("s1", "S", "n0")}, nodes);
}

// Returns everything after the outline's heading to the end of the prompt, which is the outline
// alone because nothing follows it there.
QString gemmaOutlinePart(int nodeCount) {
    const MindMap map = chainMap(nodeCount);
    const QString prompt = Gemma4Strategy::instance().buildNodeExtendSystemPrompt({map, map.nodes()[0], map.nodes()});
    // Has to match the heading in the prompt to the letter, its dash and line break included.
    // Otherwise indexOf gives -1 and the text returned would start at an unrelated place.
    const QString heading = "## Map outline (background context only — do NOT expand these nodes)\n";
    return prompt.mid(prompt.indexOf(heading) + heading.size());
}

TEST(GemmaOutline, FortyLinesGoInWholeAndFortyOneAreCut) {
    // Forty nodes are the largest outline that goes in whole. It must equal the plain
    // serialization, so no notice is added, and it keeps its final line break.
    const QString forty = gemmaOutlinePart(40);
    EXPECT_EQ(forty, DefaultStrategy::serializeMap(chainMap(40)));
    EXPECT_TRUE(forty.endsWith(" - [n39] Child 39\n"));

    // One node more and the last line, n40, gives way to the notice. The kept part still ends with
    // n39, just as in the uncut case.
    const QString fortyOne = gemmaOutlinePart(41);
    EXPECT_TRUE(fortyOne.endsWith(" - [n39] Child 39\n… (1 more nodes omitted for brevity)")) << s(fortyOne);
    // The forty line breaks all belong to the kept lines; the notice itself ends without one.
    EXPECT_EQ(fortyOne.count('\n'), 40);
    // The number in the notice follows the size of the map: 100 lines less the 40 kept leave 60.
    EXPECT_TRUE(gemmaOutlinePart(100).endsWith(" - [n39] Child 39\n… (60 more nodes omitted for brevity)"));
}

// Shows that the limit applies to lines of the outline, not to nodes: 39 nodes alone would fit,
// but the sheet headings push the outline over 40.
TEST(GemmaOutline, SheetHeadingsCountAsLines) {
    std::vector<MindMapNode> nodes;
    std::vector<Sheet> sheets;
    for (int sheetIndex = 0; sheetIndex < 3; ++sheetIndex) {
        const QString sheetId = QStringLiteral("s%1").arg(sheetIndex);
        // The root ID given here has to be the one the inner loop builds for i = 0, for example
        // "s1-n0"; a root that is not found would leave the sheet without lines.
        sheets.push_back(sheet(sheetId, QStringLiteral("Sheet %1").arg(sheetIndex), sheetId + "-n0"));
        for (int i = 0; i < 13; ++i) {
            // The first node of each sheet has no parent and is the root; the other twelve hang
            // directly below it.
            auto fields = nodeFields(QStringLiteral("%1-n%2").arg(sheetId).arg(i),
                                     i == 0 ? std::nullopt : std::optional<QString>(sheetId + "-n0"), "x");
            // Places the node on its own sheet. This has to happen before the MindMapNode is built
            // from the fields.
            fields.sheetId = sheetId;
            nodes.push_back(MindMapNode(fields));
        }
    }
    const MindMap map = mapOf("Sheets", sheets, nodes);
    const QString prompt = Gemma4Strategy::instance().buildNodeExtendSystemPrompt({map, map.nodes()[0], map.nodes()});
    // 3 headings and 39 nodes make 42 lines: 40 stay.
    EXPECT_TRUE(prompt.endsWith(" - [s2-n10] x\n… (2 more nodes omitted for brevity)")) << s(prompt);
}

// The reply is what a model might send, and the note is the text expected after the clean-up. The
// name doubles as the test name suffix.
struct ResearchCase {
    const char* name;
    const char* reply;
    const char* note;
};

// Prints the readable name in place of the pointers, for the same reason as the PrintTo for
// PromptCase.
void PrintTo(const ResearchCase& c, std::ostream* os) { *os << c.name; }

// Needs no state of its own, since the strategies under test are shared instances.
class ResearchPostProcessing : public ::testing::TestWithParam<ResearchCase> {};

// Each reply goes through every strategy with one expected result, so the clean-up may not differ
// between models. A mismatch adds the strategy's name and does not stop the loop, so a single run
// shows all that deviate.
TEST_P(ResearchPostProcessing, GivesPlainNoteTextWithFormulasIntact) {
    for (const ModelStrategy* strategy : allModelStrategies())
        EXPECT_EQ(s(strategy->postProcessResearch(QString::fromUtf8(GetParam().reply))), GetParam().note)
            << strategy->name().toStdString();
}

// Markers go only at the start of a line: "1. " and "2) " as well as "-", "*", "+" and "#", but
// not after an indent of four spaces. Tags such as <b> are removed, while "x < y" stays because it
// is no tag. Formulas are left alone, even across lines, so "# not a heading" between $$ lines
// keeps its hash. A fence line becomes an empty line with the code kept, and a longer run of blank
// lines shrinks to one. A think block goes before the markers are handled, and no blank line
// remains at the top.
INSTANTIATE_TEST_SUITE_P(
    Table, ResearchPostProcessing,
    ::testing::Values(
        ResearchCase{"ListItemWithFormula", "- The energy is $E = mc^2$", "The energy is $E = mc^2$"},
        ResearchCase{"FormulaKeepsLessThanAndHash", "1. Bound: $a < b$ and $\\#S$\n2) <b>bold</b> x < y",
                     "Bound: $a < b$ and $\\#S$\nbold x < y"},
        ResearchCase{"Heading", "## Title\nText", "Title\nText"},
        ResearchCase{"FenceLinesEmptied", "Code:\n```python\nprint(1)\n```\nEnd", "Code:\n\nprint(1)\n\nEnd"},
        ResearchCase{"BlankRunsShortened", "A\n\n\n\n\nB", "A\n\nB"},
        ResearchCase{"DisplayMathAcrossLines", "Sum:\n$$\n\\sum_{i<n} i\n# not a heading\n$$\n* item",
                     "Sum:\n$$\n\\sum_{i<n} i\n# not a heading\n$$\nitem"},
        ResearchCase{"ReasoningRemovedFirst", "<think>Plan: use # headings</think>\n### Answer\n+ one",
                     "Answer\none"},
        ResearchCase{"EmphasisLinksAndTablesStay", "**Bold** [link](https://x.org) | a | b |",
                     "**Bold** [link](https://x.org) | a | b |"},
        ResearchCase{"DeepIndentIsNoMarker", "Intro\n    - code-like", "Intro\n    - code-like"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Goes through each strategy with each of the four features, so an exception made for one strategy
// cannot leak into another without a failure.
TEST(RequestShaping, ExtraFieldsAndOutputReservePerStrategyAndFeature) {
    const std::vector<AiFeature> features{AiFeature::chat, AiFeature::nodeExtend, AiFeature::mapExtend,
                                          AiFeature::research};
    for (const ModelStrategy* strategy : allModelStrategies()) {
        const QString name = strategy->name();
        // These three are the only ones that add a field, and they do so for chat only; for the
        // extending and research features their request stays as plain as the others.
        const bool qwen36 = name == "Qwen36Strategy" || name == "Qwen36LmStudioStrategy" || name == "BonsaiLmStudioStrategy";
        // The prefix covers both the plain and the LM Studio variant.
        const bool muse = name.startsWith("MuseGlimmer");
        for (AiFeature feature : features) {
            const nlohmann::ordered_json expected =
                qwen36 && feature == AiFeature::chat ? nlohmann::ordered_json{{"reasoning_effort", "none"}}
                                                     : nlohmann::ordered_json::object();
            // The serialized text is compared, so an empty object, "{}", is required where nothing
            // is added; a null value would print as "null" and fail.
            EXPECT_EQ(strategy->extraRequestFields(feature).dump(), expected.dump())
                << name.toStdString() << " " << aiFeatureName(feature).toStdString();
            // Only the MuseGlimmer strategies reserve more, and only outside chat: 8192 for
            // mapExtend, for example, but 2048 for chat like everyone else.
            EXPECT_EQ(strategy->outputTokenReserve(feature), muse && feature != AiFeature::chat ? 8192 : 2048)
                << name.toStdString() << " " << aiFeatureName(feature).toStdString();
        }
    }
}

// The lookup must hand out the shared instances themselves, not copies, which is why pointers are
// compared.
TEST(StrategyLookup, TwelveSharedInstancesByClassName) {
    const QList<const ModelStrategy*>& all = allModelStrategies();
    // Asserted, because front() on an empty list would be invalid.
    ASSERT_EQ(all.size(), 12);
    EXPECT_EQ(all.front(), &DefaultStrategy::instance());
    for (const ModelStrategy* strategy : all) {
        // Going from name to instance and back also proves that names are unique: with two
        // strategies of one name, the lookup would return the wrong pointer for one of them.
        EXPECT_EQ(strategyByClassName(strategy->name()), strategy);
        // Compares every pair, each strategy with itself included: equality has to hold on the
        // diagonal and nowhere else.
        for (const ModelStrategy* other : all)
            EXPECT_EQ(*strategy == *other, strategy == other);
    }
    // The lookup is case-sensitive, and an unknown name gives a null pointer rather than falling
    // back to the default strategy.
    EXPECT_EQ(strategyByClassName("defaultstrategy"), nullptr);
    // A separately created object equals the shared one, so equality does not depend on the
    // address.
    EXPECT_TRUE(DefaultStrategy() == DefaultStrategy::instance());
}

}  // namespace
}  // namespace idealoom
