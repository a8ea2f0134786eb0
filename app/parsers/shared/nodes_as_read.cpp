/*
 * Keeps a chain of listeners per thread: constructing one makes it current and destroying it
 * restores the one before, so nested listeners must end in reverse order.
 */
#include "parsers/shared/nodes_as_read.h"

namespace idealoom {

namespace {
thread_local NodesAsRead* currentListener = nullptr;
}  // namespace

NodesAsRead::NodesAsRead(Listener listener) : listener_(std::move(listener)), previous_(currentListener) {
    currentListener = this;
}

NodesAsRead::~NodesAsRead() {
    currentListener = previous_;
}

void NodesAsRead::tell(std::size_t index, const MindMapNode& node) {
    if (currentListener && currentListener->listener_)
        currentListener->listener_(index, node);
}

}  // namespace idealoom
