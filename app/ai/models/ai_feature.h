#pragma once

#include <QString>

namespace idealoom {

// The feature a request serves. It picks a strategy's extra request fields and output reserve,
// and the request log line names it by its value name.
enum class AiFeature { chat, nodeExtend, mapExtend, research };

inline QString aiFeatureName(AiFeature feature) {
    switch (feature) {
    case AiFeature::chat: return QStringLiteral("chat");
    case AiFeature::nodeExtend: return QStringLiteral("nodeExtend");
    case AiFeature::mapExtend: return QStringLiteral("mapExtend");
    case AiFeature::research: return QStringLiteral("research");
    }
    return {};
}

}  // namespace idealoom
