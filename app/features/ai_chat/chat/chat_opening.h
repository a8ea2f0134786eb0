#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "core/models/mind_map.h"
#include "core/models/mind_map_node.h"

namespace idealoom {

// What a chat opener passes: nothing for the general chat; mapId, map and sheetId for a map chat;
// all five for a node chat.
struct ChatOpening {
    std::optional<QString> mapId;
    std::optional<MindMap> map;
    std::optional<QString> sheetId;
    std::optional<MindMapNode> node;
    QList<MindMapNode> nodes;
};

}  // namespace idealoom
