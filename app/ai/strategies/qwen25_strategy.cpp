/*
 * Adds a paragraph on tempIds to both extend prompts of DefaultStrategy and repairs replies in two
 * stages. The reply text is mended before baselineElseTolerant parses it, and the parsed edits are
 * then corrected one by one through selfIdToTempId.
 */
#include "ai/strategies/qwen25_strategy.h"

#include "ai/models/json_repair.h"

namespace idealoom {

namespace {

constexpr char16_t kQwen25IdParagraph[] =
    uR"TPL(IMPORTANT about IDs: if you add a node with addChild and then want to give that same node a detail or note, you MUST put a tempId on the addChild and use that EXACT tempId as the nodeId of the appendDetail / appendNote. Every nodeId must be either an ID copied verbatim from the outline or a tempId you assigned in this block — never invent one.)TPL";

QString withQwen25IdParagraph(const QString& prompt) {
    return prompt + QStringLiteral("\n\n") + QString::fromUtf16(kQwen25IdParagraph);
}

// An addChild that names its new node by nodeId means that as its tempId.
MapEdit selfIdToTempId(const MapEdit& edit) {
    const bool hasTempId = edit.tempId && !edit.tempId->isEmpty();
    const bool hasNodeId = edit.nodeId && !edit.nodeId->isEmpty();
    // Anything but an addChild is left alone, since there nodeId names the target; an explicit
    // tempId also wins over a nodeId.
    if (edit.action != MapEditAction::addChild || hasTempId || !hasNodeId)
        return edit;
    // An addChild with nodeId "n1" and no tempId comes out with tempId "n1" and no nodeId, so an
    // appendDetail aimed at "n1" can refer to the new node.
    return MapEdit{.action = MapEditAction::addChild, .parentId = edit.parentId, .text = edit.text, .tempId = edit.nodeId};
}

}  // namespace

const Qwen25Strategy& Qwen25Strategy::instance() {
    static const Qwen25Strategy strategy;
    return strategy;
}

QString Qwen25Strategy::buildNodeExtendSystemPrompt(const NodeExtendContext& context) const {
    return withQwen25IdParagraph(DefaultStrategy::buildNodeExtendSystemPrompt(context));
}

QString Qwen25Strategy::buildMapExtendSystemPrompt(const MapExtendContext& context) const {
    return withQwen25IdParagraph(DefaultStrategy::buildMapExtendSystemPrompt(context));
}

std::optional<MapEditList> Qwen25Strategy::parseMapEdits(const QString& reply) const {
    // The calls run from the inside out: detached ids are merged, then commas added, then action
    // names normalized.
    const QString text = MapEditJson::normalizeActionNames(
        MapEditJson::fixMissingCommas(MapEditJson::mergeDetachedIds(reply)));
    std::optional<MapEditList> edits = baselineElseTolerant(text);
    if (!edits)
        return edits;
    for (MapEdit& edit : *edits)
        edit = selfIdToTempId(edit);
    return edits;
}

}  // namespace idealoom
