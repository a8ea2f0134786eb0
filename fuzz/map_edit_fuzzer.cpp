// Every strategy's reading of model replies, and each text repair, on arbitrary text: nothing may
// crash, hang or throw, and a reading gives either none or a non-empty list of valid edits.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ai/models/json_repair.h"
#include "ai/strategy_choice/model_strategies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace idealoom;
    const QString reply = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const ModelStrategy* strategy : allModelStrategies()) {
        const std::optional<MapEditList> edits = strategy->parseMapEdits(reply);
        if (!edits)
            continue;
        if (edits->isEmpty())
            std::abort();
        for (const MapEdit& edit : *edits) {
            if (!edit.isValid())
                std::abort();
        }
    }
    if (const auto edits = MapEditJson::tolerantParse(reply); edits && edits->isEmpty())
        std::abort();
    MapEditJson::canonicaliseKey(reply);
    MapEditJson::quoteBareIds(reply);
    MapEditJson::quoteBareKeys(reply);
    MapEditJson::dropStrayQuotes(reply);
    MapEditJson::fixMissingCommas(reply);
    MapEditJson::stripComments(reply);
    MapEditJson::normalizeActionNames(reply);
    MapEditJson::mergeDetachedIds(reply);
    strategyByClassName(QStringLiteral("DefaultStrategy"))->postProcessResearch(reply);
    return 0;
}
