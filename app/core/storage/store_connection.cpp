/*
 * Builds the table descriptors of a store connection on demand and keeps them. Each getter passes
 * its own slot to madeOnFirstUse, which fills it on the first call and returns the same object
 * later. Slots are never emptied here, so the references hold as long as the StoreConnection does.
 */
#include "core/storage/store_connection.h"

#include <optional>

namespace idealoom {

struct StoreConnection::Tables {
    std::optional<MapsTable> maps;
    std::optional<SheetsTable> sheets;
    std::optional<NodesTable> nodes;
    std::optional<EdgesTable> edges;
    std::optional<NamedStylesTable> namedStyles;
    std::optional<BoundariesTable> boundaries;
    std::optional<AiContributionsTable> aiContributions;
    std::optional<NodeChatMessagesTable> nodeChatMessages;
    std::optional<MapChatMessagesTable> mapChatMessages;
};

namespace {

// Nothing locks the slot, so two threads must not make the first call for one table at the same
// time.
template <typename T>
const T& madeOnFirstUse(std::optional<T>& slot) {
    if (!slot)
        slot.emplace();
    return *slot;
}

}  // namespace

StoreConnection::StoreConnection() : tables_(std::make_unique<Tables>()) {}

// Defaulted here and not in the header, because the unique_ptr can delete Tables only where that
// type is complete.
StoreConnection::~StoreConnection() = default;

const MapsTable& StoreConnection::mapsTable() const {
    return madeOnFirstUse(tables_->maps);
}
const SheetsTable& StoreConnection::sheetsTable() const {
    return madeOnFirstUse(tables_->sheets);
}
const NodesTable& StoreConnection::nodesTable() const {
    return madeOnFirstUse(tables_->nodes);
}
const EdgesTable& StoreConnection::edgesTable() const {
    return madeOnFirstUse(tables_->edges);
}
const NamedStylesTable& StoreConnection::namedStylesTable() const {
    return madeOnFirstUse(tables_->namedStyles);
}
const BoundariesTable& StoreConnection::boundariesTable() const {
    return madeOnFirstUse(tables_->boundaries);
}
const AiContributionsTable& StoreConnection::aiContributionsTable() const {
    return madeOnFirstUse(tables_->aiContributions);
}
const NodeChatMessagesTable& StoreConnection::nodeChatMessagesTable() const {
    return madeOnFirstUse(tables_->nodeChatMessages);
}
const MapChatMessagesTable& StoreConnection::mapChatMessagesTable() const {
    return madeOnFirstUse(tables_->mapChatMessages);
}

}  // namespace idealoom
