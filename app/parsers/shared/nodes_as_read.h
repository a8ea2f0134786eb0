#pragma once

#include <cstddef>
#include <functional>

namespace idealoom {

class MindMapNode;

// Hears of each node as a reading of this thread builds it, while the object lives: the index the
// node will have in the map's list, and the node. A reading that builds its list as it goes tells
// it; one that does not tells nothing. The node told may still be replaced before the map is
// returned (the root's children are balanced at the end), so a listener compares identities.
// Lets the caller overlap its own work on the nodes (measuring them) with the reading.
class NodesAsRead {
public:
    using Listener = std::function<void(std::size_t index, const MindMapNode& node)>;

    explicit NodesAsRead(Listener listener);
    ~NodesAsRead();
    NodesAsRead(const NodesAsRead&) = delete;
    NodesAsRead& operator=(const NodesAsRead&) = delete;

    // Nothing when no one on this thread listens.
    static void tell(std::size_t index, const MindMapNode& node);

private:
    Listener listener_;
    NodesAsRead* previous_;
};

}  // namespace idealoom
