#pragma once

#include <QHash>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <memory>
#include <utility>
#include <vector>

#include "core/models/mind_map.h"
#include "core/storage/ai_contribution_records.h"
#include "platform/state/async_value.h"
#include "platform/state/family.h"
#include "platform/state/provider.h"
#include "platform/state/state_holder.h"

namespace idealoom {

class EditorCommand;

// The state the map view shares with the editor commands and the AI features. Families are keyed
// by the id named; the map and badge values reload when the database holder is replaced.
using NodeIdSet = QSet<QString>;
using PaintedSizes = QHash<QString, QSizeF>;
using MapNodeKey = std::pair<QString, QString>;  // (mapId, nodeId): the map id only keys the cache

using MapDataFamily = platform::Family<QString, platform::AsyncHolder<MindMap>>;
using NodeIdSetFamily = platform::Family<QString, platform::StateHolder<NodeIdSet>>;
using AiBatchFamily = platform::Family<QString, platform::StateHolder<std::shared_ptr<EditorCommand>>>;
using AiBadgeFamily = platform::Family<QString, platform::AsyncHolder<NodeIdSet>>;
using NodeHasAiFamily = platform::Family<MapNodeKey, platform::AsyncHolder<bool>>;
using NodeContributionsFamily = platform::Family<MapNodeKey, platform::AsyncHolder<std::vector<DbAiContribution>>>;
using PaintedSizesFamily = platform::Family<QString, platform::StateHolder<PaintedSizes>>;

namespace map_state_internal {
std::unique_ptr<MapDataFamily> makeMapDataFamily(platform::StateScope& scope);
std::unique_ptr<AiBadgeFamily> makeAiBadgeFamily(platform::StateScope& scope);
std::unique_ptr<NodeHasAiFamily> makeNodeHasAiFamily(platform::StateScope& scope);
std::unique_ptr<NodeContributionsFamily> makeNodeContributionsFamily(platform::StateScope& scope);
}  // namespace map_state_internal

// Map id -> the map as loaded by loadMindMap, kept until invalidated (every edit invalidates it).
// A database closed during the load gives the empty map of that id and a warning; any other
// failure is logged and becomes the holder's error.
inline const platform::Provider<MapDataFamily> mapDataProvider{&map_state_internal::makeMapDataFamily};

// Sheet id -> nodes changed by the last AI batch awaiting review (starts empty).
inline const platform::Provider<NodeIdSetFamily> pendingNodesProvider{
    [] { return std::make_unique<NodeIdSetFamily>([](const QString&) { return std::make_unique<platform::StateHolder<NodeIdSet>>(); }); }};

// Sheet id -> ids of the ai_contributions rows written by the last AI batch (starts empty).
inline const platform::Provider<NodeIdSetFamily> pendingContributionsProvider{
    [] { return std::make_unique<NodeIdSetFamily>([](const QString&) { return std::make_unique<platform::StateHolder<NodeIdSet>>(); }); }};

// Map id -> the command of the last AI batch awaiting keep or undo; null when none.
inline const platform::Provider<AiBatchFamily> pendingAiBatchProvider{[] {
    return std::make_unique<AiBatchFamily>(
        [](const QString&) { return std::make_unique<platform::StateHolder<std::shared_ptr<EditorCommand>>>(); });
}};

// Map id -> ids of the map's nodes with at least one AI-contribution row.
inline const platform::Provider<AiBadgeFamily> aiBadgedNodeIdsProvider{&map_state_internal::makeAiBadgeFamily};

// (mapId, nodeId) -> whether the node has AI-contribution rows; dropped when nobody watches.
inline const platform::Provider<NodeHasAiFamily> nodeHasAiContributionsProvider{
    &map_state_internal::makeNodeHasAiFamily};

// (mapId, nodeId) -> the node's AI-contribution rows, newest first; dropped when nobody watches.
inline const platform::Provider<NodeContributionsFamily> aiContributionsForNodeProvider{
    &map_state_internal::makeNodeContributionsFamily};

// Sheet id -> the size at which each node box was last painted; replaced whole by the canvas.
inline const platform::Provider<PaintedSizesFamily> paintedNodeSizesProvider{[] {
    return std::make_unique<PaintedSizesFamily>(
        [](const QString&) { return std::make_unique<platform::StateHolder<PaintedSizes>>(); });
}};

}  // namespace idealoom
