#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <typeinfo>

#include "ai/models/ai_feature.h"
#include "ai/models/ai_settings.h"
#include "ai/models/map_edit.h"
#include "core/models/mind_map.h"

namespace idealoom {

// What the chat knows when it builds its system prompt.
struct ChatPromptContext {
    AiSettings settings;  // its useMapContext decides whether a map thread carries the map
    std::optional<MindMap> map{};  // none in the general chat
    std::optional<MindMapNode> node{};  // set only in a node's thread
    ModelList<MindMapNode> nodes{};  // where the node's ancestors, siblings and children are looked up
};

struct NodeExtendContext {
    MindMap map;
    MindMapNode node;  // the node to extend
    ModelList<MindMapNode> nodes;  // the nodes of its sheet
};

struct MapExtendContext {
    MindMap map;
};

// The policy of one family of models: how it is prompted, how its replies are read as map edits,
// how a research answer becomes note text, and what each request adds or keeps free. Strategies
// hold no state; each class has one shared instance, and two strategies are equal when they are
// of the same class.
class ModelStrategy {
public:
    virtual ~ModelStrategy() = default;

    // The class name, as the curated table names strategies: "DefaultStrategy", "Qwen25Strategy"…
    virtual QString name() const = 0;

    virtual QString buildChatSystemPrompt(const ChatPromptContext& context) const = 0;
    virtual QString buildNodeExtendSystemPrompt(const NodeExtendContext& context) const = 0;
    virtual QString buildMapExtendSystemPrompt(const MapExtendContext& context) const = 0;
    // At least one edit, all valid, or none when the reply held nothing usable. Never throws.
    virtual std::optional<MapEditList> parseMapEdits(const QString& reply) const = 0;
    // The note text that a research reply becomes.
    virtual QString postProcessResearch(const QString& reply) const = 0;
    // A JSON object whose members go into the request body before all other fields.
    virtual nlohmann::ordered_json extraRequestFields(AiFeature feature) const;
    // Tokens kept free for the reply when the context window is sized.
    virtual int outputTokenReserve(AiFeature feature) const;

    friend bool operator==(const ModelStrategy& a, const ModelStrategy& b) { return typeid(a) == typeid(b); }

protected:
    ModelStrategy() = default;
    ModelStrategy(const ModelStrategy&) = default;
};

// A model's reasoning blocks ("<think>…</think>", also unterminated or without their opening)
// removed, and the rest trimmed.
QString stripReasoning(const QString& text);

// A Markdown answer as plain note text: fences, heading and list markers and HTML tags go, every
// formula stays exactly as written.
QString plainTextResearch(const QString& text);

}  // namespace idealoom
