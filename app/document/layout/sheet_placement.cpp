/*
 * Finds the nodes below given parents and works out where they go when their stored positions are
 * ignored. subtreesOf returns list indices, and placedWithoutPositions answers with one optional
 * position per index, in the same order and relative to the root. A single parent's group that can
 * be placed on its own is remembered between the two calls and placed by arithmetic over that
 * group; other requests go through the whole sheet's tree, or through ids when these repeat. The
 * tree, sizes and child lists are made on first use inside const methods, without a lock.
 */
#include "document/layout/sheet_placement.h"

#include <QSet>
#include <algorithm>

#include "document/layout/layout_materialiser.h"
#include "document/layout/tree_layout.h"
#include "document/layout/tree_placer.h"

namespace idealoom {

using layout::SheetTree;

SheetPlacement::SheetPlacement(ModelList<MindMapNode> nodes, QString rootNodeId, NodeMetrics metrics,
                               std::shared_ptr<const SheetLinks> links)
    : nodes_(std::move(nodes)), rootNodeId_(std::move(rootNodeId)), metrics_(std::move(metrics)) {
    // describe compares counts only, so the links must have been made for this very list. nodes_
    // is read here because the parameter has already been moved from.
    if (links && links->describe(nodes_))
        links_ = std::move(links);
}

const SheetTree& SheetPlacement::tree() const {
    if (!tree_)
        tree_ = std::make_unique<SheetTree>(nodes_, rootNodeId_);
    return *tree_;
}

// Measured once: the metrics of the first call decide the sizes kept, so later calls must pass
// metrics that measure alike.
const std::vector<QSizeF>& SheetPlacement::sizes(const NodeMetrics& measuring) const {
    if (!sizes_)
        sizes_ = measuring.measureSheet(tree());
    return *sizes_;
}

bool SheetPlacement::hasDuplicateIds() const {
    return tree().index()->size() != nodes_.size();
}

// The group's nodes in the walk's order: depth first from the parent, children in list order.
void SheetPlacement::walkGroup(LocalGroup& local) {
    std::vector<int> stack{local.parent};
    while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        const auto children = local.children.find(at);
        if (children == local.children.end())
            continue;
        // All children of a node enter the group before any of them is expanded, and the last
        // pushed is expanded first: with children A and B, each with one child A1 and B1, the
        // group is A, B, B1, A1. Each parent thus stands before its own children, which
        // placedLocally relies on, and the order matches the other walks.
        for (int child : children->second) {
            local.group.push_back(child);
            stack.push_back(child);
        }
    }
}

// Needs links_ to be set. An empty result means only that the group cannot be treated alone;
// subtreesOf then takes the general walk.
std::optional<SheetPlacement::LocalGroup> SheetPlacement::localGroupByLinks(const QString& parentId) const {
    const int count = static_cast<int>(nodes_.size());
    const auto found = links_->indexById.constFind(parentId);
    if (found == links_->indexById.cend())
        return std::nullopt;
    const int p = *found;
    const auto nodeAt = [&](int i) -> const MindMapNode& { return nodes_[static_cast<std::size_t>(i)]; };
    const MindMapNode& parent = nodeAt(p);
    // The stored position is the fixed point the group is laid out from, so a parent without one
    // cannot serve. A parent without a parent of its own has no way up to the root.
    if (parentId == rootNodeId_ || parent.nodeType() == NodeType::floating || parent.collapsed() ||
        !parent.positionX() || !parent.positionY() || !parent.parentId())
        return std::nullopt;
    // Marks the parent, its ancestors and later the group, so that meeting a marked node again
    // reveals a loop in the links.
    std::vector<char> touched(nodes_.size(), 0);
    touched[static_cast<std::size_t>(p)] = 1;
    // Up to the root: every node on the way shown and not floating.
    int up = links_->parentAt[static_cast<std::size_t>(p)];
    for (int steps = 0;; ++steps) {
        // A negative index is a parent id that names no node. Either that or a loop means that the
        // root cannot be reached.
        if (up < 0 || steps >= count || touched[static_cast<std::size_t>(up)])
            return std::nullopt;
        const MindMapNode& ancestor = nodeAt(up);
        if (ancestor.nodeType() == NodeType::floating || ancestor.collapsed())
            return std::nullopt;
        touched[static_cast<std::size_t>(up)] = 1;
        if (ancestor.id() == rootNodeId_)
            break;
        if (!ancestor.parentId())
            return std::nullopt;
        up = links_->parentAt[static_cast<std::size_t>(up)];
    }
    LocalGroup local{.parent = p, .group = {}, .children = {}};
    std::vector<char> inFrontier(nodes_.size(), 0);
    inFrontier[static_cast<std::size_t>(p)] = 1;
    std::vector<int> frontier{p};
    // Each round scans the whole list for children of the current level, so siblings are collected
    // in list order and the cost is the list length times the depth of the group.
    while (!frontier.empty()) {
        std::vector<int> next;
        for (int i = 0; i < count; ++i) {
            const int owner = links_->parentAt[static_cast<std::size_t>(i)];
            if (owner < 0 || !inFrontier[static_cast<std::size_t>(owner)] ||
                nodeAt(i).nodeType() == NodeType::floating)
                continue;
            if (touched[static_cast<std::size_t>(i)] || nodeAt(i).id() == rootNodeId_)
                return std::nullopt;
            touched[static_cast<std::size_t>(i)] = 1;
            local.children[owner].push_back(i);
            next.push_back(i);
        }
        // Only the flags of the old level are cleared, and before the new ones are set, so the
        // vector need not be refilled for every level.
        for (int i : frontier) inFrontier[static_cast<std::size_t>(i)] = 0;
        for (int i : next) inFrontier[static_cast<std::size_t>(i)] = 1;
        frontier = std::move(next);
    }
    walkGroup(local);
    return local;
}

// Without links the same conditions are checked by comparing ids, and repeated ids have to be
// ruled out along the way.
std::optional<SheetPlacement::LocalGroup> SheetPlacement::localGroupOf(const QString& parentId) const {
    if (links_)
        return localGroupByLinks(parentId);
    const int count = static_cast<int>(nodes_.size());
    // Gives -1 for an id no node carries and -2 for one that several carry; callers refuse both by
    // testing for a negative index.
    const auto uniqueWithId = [&](const QString& id) {
        int found = -1;
        for (int i = 0; i < count; ++i) {
            if (nodes_[static_cast<std::size_t>(i)].id() != id)
                continue;
            if (found >= 0)
                return -2;
            found = i;
        }
        return found;
    };
    const int p = uniqueWithId(parentId);
    if (p < 0)
        return std::nullopt;
    const MindMapNode& parent = nodes_[static_cast<std::size_t>(p)];
    if (parentId == rootNodeId_ || parent.nodeType() == NodeType::floating || parent.collapsed() ||
        !parent.positionX() || !parent.positionY() || !parent.parentId())
        return std::nullopt;
    // Keeps the index with each id, so that the last loop can tell a node from another one with
    // the same id.
    QHash<QString, int> touched{{parentId, p}};
    // Up to the root: every node on the way shown and not floating, so the parent is placed at
    // its stored position.
    QString up = *parent.parentId();
    for (int steps = 0;; ++steps) {
        if (steps >= count || touched.contains(up))
            return std::nullopt;
        const int at = uniqueWithId(up);
        if (at < 0)
            return std::nullopt;
        const MindMapNode& ancestor = nodes_[static_cast<std::size_t>(at)];
        if (ancestor.nodeType() == NodeType::floating || ancestor.collapsed())
            return std::nullopt;
        touched.insert(up, at);
        if (up == rootNodeId_)
            break;
        if (!ancestor.parentId())
            return std::nullopt;
        up = *ancestor.parentId();
    }
    LocalGroup local{.parent = p, .group = {}, .children = {}};
    QHash<QString, int> frontier{{parentId, p}};
    while (!frontier.isEmpty()) {
        QHash<QString, int> next;
        for (int i = 0; i < count; ++i) {
            const MindMapNode& node = nodes_[static_cast<std::size_t>(i)];
            const auto& parentOf = node.parentId();
            if (!parentOf)
                continue;
            const auto owner = frontier.constFind(*parentOf);
            if (owner == frontier.cend() || node.nodeType() == NodeType::floating)
                continue;
            if (node.id() == rootNodeId_ || touched.contains(node.id()))
                return std::nullopt;
            touched.insert(node.id(), i);
            local.children[*owner].push_back(i);
            next.insert(node.id(), i);
        }
        frontier = std::move(next);
    }
    // An id that another node carries too makes the links ambiguous.
    for (int i = 0; i < count; ++i) {
        // If an id was recorded for index 4 and node 9 carries it too, 4 differs from 9 and the
        // group is given up.
        const auto t = touched.constFind(nodes_[static_cast<std::size_t>(i)].id());
        if (t != touched.cend() && *t != i)
            return std::nullopt;
    }
    walkGroup(local);
    return local;
}

// Works in two passes over the group: heights from the deepest nodes up, then centres from the
// parent down. The result follows the order of local.group.
std::vector<std::optional<QPointF>> SheetPlacement::placedLocally(const LocalGroup& local,
                                                                  const NodeMetrics& measuring) const {
    const auto nodeAt = [&](int i) -> const MindMapNode& { return nodes_[static_cast<std::size_t>(i)]; };
    // Each box is measured at most once, though both passes ask for it. None is measured as the
    // root, which localGroupOf keeps out of the group.
    std::unordered_map<int, QSizeF> boxes;
    const auto box = [&](int i) {
        auto found = boxes.find(i);
        if (found == boxes.end())
            found = boxes.emplace(i, measuring.measure(nodeAt(i), false)).first;
        return found->second;
    };
    const auto childrenOf = [&](int i) -> const std::vector<int>* {
        const auto found = local.children.find(i);
        return found == local.children.end() ? nullptr : &found->second;
    };
    // Slots and the sums of the children's slots, deepest first, as the tree layout makes them.
    std::unordered_map<int, double> slotOf;
    std::unordered_map<int, double> childSums;
    std::vector<int> order{local.parent};
    order.insert(order.end(), local.group.begin(), local.group.end());
    // Run backwards, the order reaches children before their parent, so slotOf already holds every
    // child's slot when the sum is taken. In another order slotOf[child] would silently insert 0.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const int at = *it;
        const std::vector<int>* children = childrenOf(at);
        // A collapsed node takes up just its own box. What lies below it gets no centre, so its
        // entries in the result stay empty.
        if (!children || nodeAt(at).collapsed()) {
            slotOf[at] = box(at).height();
            continue;
        }
        double sum = 0;
        for (int child : *children) sum += slotOf[child];
        childSums[at] = sum;
        // Children with slots of 30 and 50 under a box 40 high need 80 plus one siblingGap, and
        // that becomes the slot; a box taller than its children's stack decides the slot itself.
        slotOf[at] = std::max(box(at).height(),
                              sum + TreeLayout::siblingGap * static_cast<double>(children->size() - 1));
    }
    // Stored positions are relative to the root, while the arithmetic puts the root at rootCentre
    // on both axes. The origin is added to the parent here and taken off again at the end.
    const QPointF origin(TreeLayout::rootCentre, TreeLayout::rootCentre);
    const MindMapNode& parent = nodeAt(local.parent);
    std::unordered_map<int, QPointF> centres;
    std::vector<std::pair<int, QPointF>> owners{
        {local.parent, origin + QPointF(*parent.positionX(), *parent.positionY())}};
    while (!owners.empty()) {
        // The pair is copied out, since pop_back and the later emplace_back would leave a
        // reference into the vector dangling.
        const auto [owner, centre] = owners.back();
        owners.pop_back();
        const std::vector<int>* children = childrenOf(owner);
        if (!children || nodeAt(owner).collapsed())
            continue;
        // Children grow away from the root: to the right when the owner's centre is at or right of
        // the root's, otherwise to the left.
        const double d = centre.x() >= TreeLayout::rootCentre ? +1 : -1;
        const auto k = static_cast<double>(children->size());
        // Centres the stack of slots on the owner. With the owner at y 100, slots of 30 and 50 and
        // a gap of 10, the stack is 90 high and starts at 55; the children are centred at 70 and
        // 120.
        double y = centre.y() - (childSums[owner] + TreeLayout::siblingGap * (k - 1)) / 2;
        // The line where the children's near edges meet. Each centre lies half its own width
        // beyond it, so siblings of different widths still line up on the side facing the owner.
        const double base = centre.x() + d * (box(owner).width() / 2 + TreeLayout::levelGap);
        for (int child : *children) {
            const double slot = slotOf[child];
            const QPointF at(base + d * box(child).width() / 2, y + slot / 2);
            y += slot + TreeLayout::siblingGap;
            centres.emplace(child, at);
            owners.emplace_back(child, at);
        }
    }
    std::vector<std::optional<QPointF>> positions(local.group.size());
    for (std::size_t at = 0; at < local.group.size(); ++at) {
        if (const auto found = centres.find(local.group[at]); found != centres.end())
            positions[at] = found->second - origin;
    }
    return positions;
}

std::vector<int> SheetPlacement::subtreesOf(const QStringList& parentIds) const {
    if (parentIds.size() == 1) {
        // Replaces any group remembered earlier, also with none. A call with several parents
        // leaves the old group in place, which does no harm because placedWithoutPositions
        // compares the indices before using it.
        local_ = localGroupOf(parentIds.front());
        if (local_)
            return local_->group;
    }
    if (auto walked = subtreesByIndex(parentIds))
        return std::move(*walked);
    // Reached when ids repeat or a given parent id names no node. Keying by the parent id's text
    // still finds children whose parent is absent from the list.
    if (!childrenByParentId_) {
        QHash<QString, std::vector<int>> children;
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            if (const auto& parent = nodes_[i].parentId())
                children[*parent].push_back(static_cast<int>(i));
        }
        childrenByParentId_ = std::move(children);
    }
    std::vector<QString> stack(parentIds.begin(), parentIds.end());
    std::vector<int> result;
    QSet<QString> seen;
    while (!stack.empty()) {
        const QString id = stack.back();
        stack.pop_back();
        const auto children = childrenByParentId_->constFind(id);
        if (children == childrenByParentId_->cend())
            continue;
        for (int child : *children) {
            const MindMapNode& node = nodes_[static_cast<std::size_t>(child)];
            if (node.nodeType() == NodeType::floating)
                continue;
            // Also guards walks of damaged, cyclic parent links.
            if (seen.contains(node.id()))
                continue;
            // Marked by id, so of several nodes sharing an id only the first one reached is
            // returned.
            seen.insert(node.id());
            result.push_back(child);
            stack.push_back(node.id());
        }
    }
    return result;
}

// The same walk over list indices, sparing the id lookups. It gives no result where an index could
// not stand for an id.
std::optional<std::vector<int>> SheetPlacement::subtreesByIndex(const QStringList& parentIds) const {
    const SheetTree& sheet = tree();
    if (hasDuplicateIds())
        return std::nullopt;
    std::vector<int> stack;
    for (const QString& id : parentIds) {
        const int at = sheet.indexOf(id);
        // Children of an id that names no node are found by their parent ids alone.
        if (at == SheetTree::none)
            return std::nullopt;
        stack.push_back(at);
    }
    const auto n = static_cast<std::size_t>(sheet.size());
    // Children by the parent their id names, in list order, as the walk by ids finds them.
    std::vector<int> start(n + 1, 0);
    for (int i = 0; i < sheet.size(); ++i) {
        if (const int parent = sheet.listParent(i); parent != SheetTree::none)
            ++start[static_cast<std::size_t>(parent) + 1];
    }
    // Turns counts into offsets, so that the children of i lie from start[i] up to start[i + 1].
    // With nodes 1 and 2 under node 0, the counts {0, 2, 0, 0} become {0, 2, 2, 2}.
    for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
    std::vector<int> children(static_cast<std::size_t>(start[n]));
    // A second copy of the offsets moves forward as children are written; start itself must stay
    // unchanged for the walk.
    std::vector<int> fill(start.begin(), start.end() - 1);
    for (int i = 0; i < sheet.size(); ++i) {
        if (const int parent = sheet.listParent(i); parent != SheetTree::none)
            children[static_cast<std::size_t>(fill[static_cast<std::size_t>(parent)]++)] = i;
    }
    std::vector<int> result;
    std::vector<char> seen(n, 0);
    while (!stack.empty()) {
        const auto at = static_cast<std::size_t>(stack.back());
        stack.pop_back();
        for (int c = start[at]; c < start[at + 1]; ++c) {
            const int child = children[static_cast<std::size_t>(c)];
            // A floating child is skipped and not pushed, so whatever hangs below it is left out
            // as well.
            if (sheet.isFloating(child) || seen[static_cast<std::size_t>(child)])
                continue;
            seen[static_cast<std::size_t>(child)] = 1;
            result.push_back(child);
            stack.push_back(child);
        }
    }
    return result;
}

std::vector<std::optional<QPointF>> SheetPlacement::placedWithoutPositions(
    std::span<const int> cleared) const {
    return placedWithoutPositions(cleared, metrics_);
}

std::vector<std::optional<QPointF>> SheetPlacement::placedWithoutPositions(
    std::span<const int> cleared, const NodeMetrics& measuring) const {
    std::vector<std::optional<QPointF>> positions(cleared.size());
    if (cleared.empty())
        return positions;
    // The order must match too, because placedLocally answers in the order of the remembered
    // group.
    if (local_ && std::equal(cleared.begin(), cleared.end(), local_->group.begin(), local_->group.end()))
        return placedLocally(*local_, measuring);
    if (hasDuplicateIds()) {
        // Ids name several nodes: clear and place by id, as on the bare list.
        QSet<QString> ids;
        // Every node carrying one of these ids loses its position, also one whose index was not in
        // cleared, and indices that share an id receive the same answer.
        for (int i : cleared) ids.insert(nodes_[static_cast<std::size_t>(i)].id());
        std::vector<MindMapNode> copy;
        copy.reserve(nodes_.size());
        for (const MindMapNode& node : nodes_)
            copy.push_back(ids.contains(node.id()) ? node.copyWith({.clearPosition = true}) : node);
        QHash<QString, QPointF> placed;
        for (const MindMapNode& node :
             placeUnpositionedNodes(ModelList<MindMapNode>(std::move(copy)), rootNodeId_, measuring))
            placed.insert(node.id(), QPointF(*node.positionX(), *node.positionY()));
        for (std::size_t at = 0; at < cleared.size(); ++at) {
            const auto found = placed.constFind(nodes_[static_cast<std::size_t>(cleared[at])].id());
            if (found != placed.cend())
                positions[at] = *found;
        }
        return positions;
    }
    const SheetTree& sheet = tree();
    std::vector<char> withoutPosition(nodes_.size(), 0);
    for (int i : cleared) withoutPosition[static_cast<std::size_t>(i)] = 1;
    layout::TreePlacer placer(sheet, withoutPosition);
    // With 1000 nodes, 249 cleared ones (996 < 1000) are measured on demand, while 250 lead to
    // measuring the whole sheet. Sizes already at hand are used in any case, as they cost nothing
    // more.
    if (sheet.mostlyPositioned() && !sizes_ && cleared.size() * 4 < nodes_.size()) {
        // Most nodes keep their places and need no box: a group's re-placement then measures
        // little more than the group, not the whole sheet. A group of most of the sheet needs
        // nearly every box, which the sheet's measuring gets on several threads.
        measuring.keepWarmFor(static_cast<std::size_t>(sheet.size()));
        // Captured by reference: both the tree and the metrics outlive the placer, which is local
        // to this call.
        placer.setMeasure([&sheet, &measuring](int i) { return measuring.measureAt(sheet, i); });
    } else {
        placer.setBoxes(sizes(measuring));
    }
    placer.place();
    const LayoutResult layout = placer.result();
    // Without a placed root there is nothing to measure positions from, so every entry stays
    // empty.
    const QPointF* root = layout.positions.find(rootNodeId_);
    if (!root)
        return positions;
    for (std::size_t at = 0; at < cleared.size(); ++at) {
        const int i = cleared[at];
        // Nodes with the root's id and nodes below a floating one get no position from here; their
        // entries stay empty.
        if (sheet.hasRootId(i) || sheet.hasFloatingAncestor(i))
            continue;
        // Turns a centre into an offset from the root: (700, 450) with the root at (500, 500)
        // gives (200, -50).
        if (const QPointF* centre = layout.positions.atIndex(static_cast<std::size_t>(i)))
            positions[at] = QPointF(centre->x() - root->x(), centre->y() - root->y());
    }
    return positions;
}

}  // namespace idealoom
