#include "document/layout/sheet_tree.h"

#include <algorithm>

#include "core/logging/logger.h"

namespace idealoom {
namespace layout {

namespace {

enum Mark : char { unseen = 0, onPath = 1, settled = 2 };

void warnCycle(const MindMapNode& node) {
    logWarn(QStringLiteral("[layout] parent ids of node %1 form a cycle; laid out as a child of the root")
                .arg(node.id()));
}

}  // namespace

// The pass below waits on memory at every node: its fields, then the characters of its ids, lie
// wherever the reading threads put them. Asked for ahead in two steps (the fields first, their
// strings once the fields are in), the loads of many nodes overlap: at 100,000 nodes the pass is
// most of the tree's 50-80 ms in a map's first layout.
void SheetTree::prefetchAhead(int i) const {
    constexpr int fieldsAhead = 16;
    constexpr int textsAhead = 8;
    if (i + fieldsAhead < size()) {
        const MindMapNode::Fields& f = node(i + fieldsAhead).fields();
        __builtin_prefetch(&f.id);
        __builtin_prefetch(&f.parentId);
        __builtin_prefetch(&f.positionX);
        __builtin_prefetch(&f.nodeType);
    }
    if (i + textsAhead < size()) {
        const MindMapNode::Fields& f = node(i + textsAhead).fields();
        __builtin_prefetch(f.id.constData());
        if (f.parentId)
            __builtin_prefetch(f.parentId->constData());
    }
}

SheetTree::SheetTree(ModelList<MindMapNode> nodes, const QString& rootNodeId)
    : nodes_(std::move(nodes)), index_(std::make_shared<NodeIdIndex>(nodes_.size())) {
    const int count = size();
    const auto n = static_cast<std::size_t>(count);
    flags_.assign(n, 0);
    positions_.resize(n);
    ids_.resize(n);
    idHashes_.resize(n);
    // The one pass over the nodes themselves, hashing each id while its node is at hand; parents
    // are resolved once every id is known.
    std::vector<QStringView> parentIds(n);
    std::vector<std::size_t> parentHashes(n, 0);
    std::vector<char> hasParent(n, 0);
    for (int i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(i);
        prefetchAhead(i);
        const MindMapNode::Fields& f = node(i).fields();
        ids_[at] = f.id;
        idHashes_[at] = NodeIdIndex::hashOf(f.id);
        std::uint8_t flags = 0;
        if (f.nodeType == NodeType::floating)
            flags |= floatingFlag;
        if (f.collapsed)
            flags |= collapsedFlag;
        if (f.positionSide == PositionSide::topOrLeft)
            flags |= leftFlag;
        if (f.positionX && f.positionY) {
            flags |= positionFlag;
            ++positionedCount_;
            positions_[at] = QPointF(*f.positionX, *f.positionY);
        }
        flags_[at] = flags;
        if (f.parentId) {
            parentIds[at] = *f.parentId;
            parentHashes[at] = NodeIdIndex::hashOf(*f.parentId);
            hasParent[at] = 1;
        }
    }
    index_->insertMany(ids_, idHashes_, 0);
    parents_.assign(n, none);
    if (count == 0) {
        childStart_.assign(1, 0);
        rankChildStart_.assign(1, 0);
        return;
    }
    root_ = indexOf(rootNodeId);
    if (root_ == none)
        root_ = 0;

    std::vector<int>& listParents = listParents_;
    listParents.assign(n, none);
    index_->findMany(parentIds, parentHashes, listParents);
    for (int i = 0; i < count; ++i) {
        auto& parent = listParents[static_cast<std::size_t>(i)];
        if (!hasParent[static_cast<std::size_t>(i)])
            parent = none;
        if (i != root_ && !isFloating(i))
            parents_[static_cast<std::size_t>(i)] = parent;
        if (i != root_ && isFloating(i))
            floating_.push_back(i);
    }
    breakCycles(parents_);
    linkChildren();
    findFloatingAncestors(listParents);
    numberInPreorder();
}

bool SheetTree::hasCollapsedAncestor(int index) const {
    int at = index;
    // Bounded: parent ids through floating nodes may run in a circle.
    for (int steps = 0; steps < size() && at != root_; ++steps) {
        at = listParents_[static_cast<std::size_t>(at)];
        if (at == none)
            return false;
        if (isCollapsed(at))
            return true;
    }
    return false;
}

bool SheetTree::replaceNodes(ModelList<MindMapNode> nodes, std::span<const int> changed) {
    if (nodes.size() != nodes_.size())
        return false;
    for (int i : changed) {
        const MindMapNode::Fields& was = node(i).fields();
        const MindMapNode::Fields& now = nodes[static_cast<std::size_t>(i)].fields();
        if (!sameTreePlace(was, now))
            return false;
    }
    nodes_ = std::move(nodes);
    constexpr std::uint8_t read = collapsedFlag | leftFlag | positionFlag;
    for (int i : changed) {
        const auto at = static_cast<std::size_t>(i);
        const MindMapNode::Fields& f = node(i).fields();
        // A reloaded node shares its id's string with the node it replaces: the views still hold.
        if (ids_[at].data() != f.id.constData()) {
            ids_[at] = f.id;
            index_->rebind(f.id, idHashes_[at]);
        }
        std::uint8_t flags = flags_[at] & static_cast<std::uint8_t>(~read);
        if (f.collapsed)
            flags |= collapsedFlag;
        if (f.positionSide == PositionSide::topOrLeft)
            flags |= leftFlag;
        if (flags_[at] & positionFlag)
            --positionedCount_;
        positions_[at] = QPointF();
        if (f.positionX && f.positionY) {
            flags |= positionFlag;
            ++positionedCount_;
            positions_[at] = QPointF(*f.positionX, *f.positionY);
        }
        flags_[at] = flags;
        rankFlags_[static_cast<std::size_t>(rank_[at])] = flags;
    }
    return true;
}

bool SheetTree::hasRootId(int index) const {
    const auto at = static_cast<std::size_t>(index);
    const auto root = static_cast<std::size_t>(root_);
    return index == root_ || (idHashes_[at] == idHashes_[root] && ids_[at] == ids_[root]);
}

// Every walk up the parents either settles or runs into its own path: then the path's tail is a
// cycle, and its first node in list order is cut loose and hung from the root.
void SheetTree::breakCycles(std::vector<int>& parents) const {
    const auto count = parents.size();
    std::vector<char> marks(count, unseen);
    std::vector<int> path;
    for (std::size_t start = 0; start < count; ++start) {
        path.clear();
        int at = static_cast<int>(start);
        while (at != none && marks[static_cast<std::size_t>(at)] == unseen) {
            marks[static_cast<std::size_t>(at)] = onPath;
            path.push_back(at);
            at = parents[static_cast<std::size_t>(at)];
        }
        if (at != none && marks[static_cast<std::size_t>(at)] == onPath) {
            int breaker = at;
            for (int walk = parents[static_cast<std::size_t>(at)]; walk != at; walk = parents[static_cast<std::size_t>(walk)])
                breaker = std::min(breaker, walk);
            warnCycle(node(breaker));
            parents[static_cast<std::size_t>(breaker)] = root_;
        }
        for (int visited : path)
            marks[static_cast<std::size_t>(visited)] = settled;
    }
}

std::span<const int> SheetTree::children(int index) const {
    const auto from = static_cast<std::size_t>(childStart_[static_cast<std::size_t>(index)]);
    const auto to = static_cast<std::size_t>(childStart_[static_cast<std::size_t>(index) + 1]);
    return std::span<const int>(childList_).subspan(from, to - from);
}

void SheetTree::linkChildren() {
    const std::vector<int>& parents = parents_;
    const auto count = parents.size();
    childStart_.assign(count + 1, 0);
    for (int parent : parents) {
        if (parent != none)
            ++childStart_[static_cast<std::size_t>(parent) + 1];
    }
    for (std::size_t i = 0; i < count; ++i)
        childStart_[i + 1] += childStart_[i];
    childList_.assign(static_cast<std::size_t>(childStart_[count]), none);
    std::vector<int> filled(childStart_.begin(), childStart_.end() - 1);
    for (std::size_t i = 0; i < count; ++i) {
        if (const int parent = parents[i]; parent != none)
            childList_[static_cast<std::size_t>(filled[static_cast<std::size_t>(parent)]++)] = static_cast<int>(i);
    }
}

void SheetTree::numberInPreorder() {
    const auto count = static_cast<std::size_t>(size());
    preorder_.reserve(count);
    rank_.assign(count, none);
    std::vector<int> stack;
    const auto walkFrom = [&](int top) {
        stack.push_back(top);
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            rank_[static_cast<std::size_t>(at)] = static_cast<int>(preorder_.size());
            preorder_.push_back(at);
            const auto kids = children(at);
            for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
        }
    };
    walkFrom(root_);
    for (int i = 0; i < size(); ++i) {
        if (i != root_ && parents_[static_cast<std::size_t>(i)] == none)
            walkFrom(i);
    }
    rankParents_.assign(count, none);
    rankFlags_.resize(count);
    rankChildStart_.assign(count + 1, 0);
    rankChildList_.reserve(childList_.size());
    for (std::size_t r = 0; r < count; ++r) {
        const auto at = static_cast<std::size_t>(preorder_[r]);
        rankFlags_[r] = flags_[at];
        if (const int parent = parents_[at]; parent != none)
            rankParents_[r] = rank_[static_cast<std::size_t>(parent)];
        for (int child : children(static_cast<int>(at)))
            rankChildList_.push_back(rank_[static_cast<std::size_t>(child)]);
        rankChildStart_[r + 1] = static_cast<int>(rankChildList_.size());
    }
    // A subtree ends where the next node that is not inside it begins: walked backwards, each
    // node's end is its last child's end.
    subtreeEnds_.assign(count, 0);
    for (std::size_t r = count; r-- > 0;) {
        const auto kids = childRanks(static_cast<int>(r));
        subtreeEnds_[r] =
            kids.empty() ? static_cast<int>(r) + 1 : subtreeEnds_[static_cast<std::size_t>(kids.back())];
    }
}

void SheetTree::findFloatingAncestors(const std::vector<int>& listParents) {
    const auto count = listParents.size();
    std::vector<char> marks(count, unseen);
    std::vector<int> path;
    for (std::size_t start = 0; start < count; ++start) {
        // Walk up to a node whose answer is known (or to the top), then hand answers back down.
        path.clear();
        int at = static_cast<int>(start);
        while (marks[static_cast<std::size_t>(at)] == unseen) {
            marks[static_cast<std::size_t>(at)] = onPath;
            path.push_back(at);
            const int parent = listParents[static_cast<std::size_t>(at)];
            if (parent == none || at == root_)
                break;
            at = parent;
        }
        char above = 0;
        int top = path.empty() ? none : path.back();
        if (top != none && top != root_) {
            const int parent = listParents[static_cast<std::size_t>(top)];
            // A parent still on the path closes a cycle (already reported when the children were
            // linked); the walk ends there as if at the top.
            if (parent != none && marks[static_cast<std::size_t>(parent)] == settled)
                above = static_cast<char>(isFloating(parent) || hasFloatingAncestor(parent));
        }
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            const int visited = *it;
            if (above)
                flags_[static_cast<std::size_t>(visited)] |= floatingAncestorFlag;
            marks[static_cast<std::size_t>(visited)] = settled;
            above = static_cast<char>(above || isFloating(visited));
        }
    }
}

}  // namespace layout
}  // namespace idealoom
