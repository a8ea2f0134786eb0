/*
 * Appends a paragraph on numbered ids to both extend prompts of DefaultStrategy and makes the
 * parsed reply keep that promise. A reply is repaired as text, parsed by baselineElseTolerant, and
 * then its unnamed addChild edits are given the names the prompt announced.
 */
#include "ai/strategies/mistral_strategy.h"

#include <QSet>

#include "ai/models/json_repair.h"

namespace idealoom {

namespace {

// The numbering told to the model here has to match numberAddChildren, or a parentId such as "t2"
// would point at the wrong node.
constexpr char16_t kMistralIdParagraph[] =
    uR"TPL(IMPORTANT about IDs: the addChild entries in your "mapEdits" array are numbered in order — the first is "t1", the second "t2", and so on. To nest under a node you are adding in this same block, set parentId to that number ("t1", "t2", …). Otherwise set parentId to a real ID copied from the outline above. Never use a number higher than the count of addChild entries you emit.)TPL";

QString withMistralIdParagraph(const QString& prompt) {
    return prompt + QStringLiteral("\n\n") + QString::fromUtf16(kMistralIdParagraph);
}

// The k-th addChild without a tempId gets "t<k>", unless another edit already goes by that name.
MapEditList numberAddChildren(const MapEditList& edits) {
    // Gathered before any naming, so that a name used further down the list also counts as taken.
    QSet<QString> taken;
    for (const MapEdit& edit : edits) {
        if (edit.tempId && !edit.tempId->isEmpty())
            taken.insert(*edit.tempId);
    }
    MapEditList numbered;
    numbered.reserve(edits.size());
    int k = 0;
    for (const MapEdit& edit : edits) {
        if (edit.action != MapEditAction::addChild) {
            numbered << edit;
            continue;
        }
        // Counts named entries too: unnamed, "a", unnamed become "t1", "a", "t3".
        ++k;
        const QString name = QStringLiteral("t%1").arg(k);
        // If the second addChild already calls itself "t1", the first one stays unnamed rather
        // than sharing that name.
        if ((edit.tempId && !edit.tempId->isEmpty()) || taken.contains(name)) {
            numbered << edit;
            continue;
        }
        numbered << MapEdit{.action = MapEditAction::addChild, .parentId = edit.parentId, .text = edit.text, .tempId = name};
    }
    return numbered;
}

}  // namespace

const MistralStrategy& MistralStrategy::instance() {
    static const MistralStrategy strategy;
    return strategy;
}

QString MistralStrategy::buildNodeExtendSystemPrompt(const NodeExtendContext& context) const {
    return withMistralIdParagraph(DefaultStrategy::buildNodeExtendSystemPrompt(context));
}

QString MistralStrategy::buildMapExtendSystemPrompt(const MapExtendContext& context) const {
    return withMistralIdParagraph(DefaultStrategy::buildMapExtendSystemPrompt(context));
}

std::optional<MapEditList> MistralStrategy::parseMapEdits(const QString& reply) const {
    // Comments are stripped first, so the comma repair works on text without them.
    const QString text = MapEditJson::fixMissingCommas(MapEditJson::stripComments(reply));
    const std::optional<MapEditList> edits = baselineElseTolerant(text);
    if (!edits)
        return edits;
    return numberAddChildren(*edits);
}

}  // namespace idealoom
