#include "document/layout/tree_layout.h"

#include "core/models/root_balance.h"

#include <QPointF>
#include <QSizeF>
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "document/layout/sheet_tree.h"

namespace idealoom {

using layout::SheetTree;

namespace {

constexpr double lowestNone = -std::numeric_limits<double>::infinity();

// Runs the layout's place / placeGroup pair with an explicit stack. A frame is one sibling group
// under its owner: first the pinned siblings at their pins, then the others in slots from the top.
class Placer {
public:
    Placer(const SheetTree& tree, std::vector<QSizeF> sizes, std::span<const char> withoutPosition)
        : tree_(tree), sizes_(std::move(sizes)), withoutPosition_(withoutPosition) {
        const auto count = static_cast<std::size_t>(tree.size());
        computeSlots();
        pinned_.resize(count);
        for (int i = 0; i < tree.size(); ++i) {
            pinned_[static_cast<std::size_t>(i)] =
                !tree.isFloating(i) && hasPosition(i) && i != tree.root() && !tree.hasFloatingAncestor(i);
        }
        centres_.resize(count);
        placed_.assign(count, 0);
    }

    void placeRoot() {
        const int root = tree_.root();
        record(root, QPointF(TreeLayout::rootCentre, TreeLayout::rootCentre));
        std::vector<int> right;
        std::vector<int> left;
        for (int child : tree_.children(root))
            (tree_.isLeftSide(child) ? left : right).push_back(child);
        placeGroup(root, right, +1, true);
        placeGroup(root, left, -1, true);
    }

    void placeFloating() {
        int unpositioned = 0;
        for (int i : tree_.floatingNodes()) {
            QPointF centre;
            if (hasPosition(i)) {
                centre = QPointF(TreeLayout::rootCentre, TreeLayout::rootCentre) + tree_.position(i);
            } else {
                const double step = 3 * (height(i) + TreeLayout::siblingGap);
                centre = QPointF(TreeLayout::floatingX, TreeLayout::rootCentre + unpositioned * step);
                ++unpositioned;
            }
            record(i, centre);
            if (!tree_.isCollapsed(i))
                placeGroup(i, tree_.children(i), +1, false);
        }
    }

    LayoutResult result() {
        double minX = std::numeric_limits<double>::infinity();
        double minY = minX;
        for (std::size_t i = 0; i < centres_.size(); ++i) {
            if (!placed_[i])
                continue;
            minX = std::min(minX, centres_[i].x());
            minY = std::min(minY, centres_[i].y());
        }
        const QPointF shift(TreeLayout::margin - minX, TreeLayout::margin - minY);
        double maxX = 0;
        double maxY = 0;
        for (std::size_t i = 0; i < centres_.size(); ++i) {
            if (!placed_[i])
                continue;
            centres_[i] += shift;
            maxX = std::max(maxX, centres_[i].x());
            maxY = std::max(maxY, centres_[i].y());
        }
        const QSizeF size(maxX + TreeLayout::margin, maxY + TreeLayout::margin);
        return LayoutResult{NodeCentres(tree_.nodes(), tree_.index(), std::move(centres_), std::move(placed_)), size};
    }

private:
    struct Frame {
        int owner;
        double ownerBottom;
        std::span<const int> group;
        int direction;
        bool usePinned;
        bool pinnedPass = true;
        std::size_t next = 0;
        double lowest = lowestNone;
        double y = 0;
        bool anyPinned = false;
        double total = 0;
    };

    bool hasPosition(int i) const {
        return tree_.hasPosition(i) &&
               (withoutPosition_.empty() || !withoutPosition_[static_cast<std::size_t>(i)]);
    }
    double width(int i) const { return sizes_[static_cast<std::size_t>(i)].width(); }
    double height(int i) const { return sizes_[static_cast<std::size_t>(i)].height(); }
    double slot(int i) const { return slots_[static_cast<std::size_t>(i)]; }
    bool isPinned(const Frame& frame, int i) const { return frame.usePinned && pinned_[static_cast<std::size_t>(i)]; }

    void record(int i, QPointF centre) {
        centres_[static_cast<std::size_t>(i)] = centre;
        placed_[static_cast<std::size_t>(i)] = 1;
    }

    // Subtree heights, children before parents: a breadth-first order from the tops of the
    // forest, walked backwards. A collapsed node's hidden subtree takes no room: its slot is its
    // own box, so a folded branch sits as close to its siblings as a leaf.
    void computeSlots() {
        const auto count = static_cast<std::size_t>(tree_.size());
        std::vector<int> order;
        order.reserve(count);
        for (int i = 0; i < tree_.size(); ++i) {
            if (tree_.parent(i) == SheetTree::none)
                order.push_back(i);
        }
        for (std::size_t at = 0; at < order.size(); ++at) {
            for (int child : tree_.children(order[at]))
                order.push_back(child);
        }
        slots_.assign(count, 0);
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            const int i = *it;
            const auto children = tree_.children(i);
            double sum = 0;
            for (int child : children)
                sum += slot(child);
            slots_[static_cast<std::size_t>(i)] =
                children.empty() || tree_.isCollapsed(i) ? height(i)
                                 : std::max(height(i), sum + TreeLayout::siblingGap * static_cast<double>(children.size() - 1));
        }
    }

    Frame openFrame(int owner, double ownerBottom, std::span<const int> group, int direction, bool usePinned) const {
        Frame frame{owner, ownerBottom, group, direction, usePinned};
        for (int i : group)
            frame.total += slot(i);
        return frame;
    }

    // The next sibling of the frame to place and its centre; false when the group is done.
    bool nextPlacement(Frame& frame, int& child, QPointF& centre) const {
        if (frame.pinnedPass) {
            while (frame.next < frame.group.size()) {
                child = frame.group[frame.next++];
                if (!isPinned(frame, child))
                    continue;
                frame.anyPinned = true;
                centre = QPointF(TreeLayout::rootCentre, TreeLayout::rootCentre) + tree_.position(child);
                return true;
            }
            frame.pinnedPass = false;
            frame.next = 0;
            const double parentY = centres_[static_cast<std::size_t>(frame.owner)].y();
            const auto k = static_cast<double>(frame.group.size());
            frame.y = frame.anyPinned ? frame.lowest + TreeLayout::siblingGap
                                      : parentY - (frame.total + TreeLayout::siblingGap * (k - 1)) / 2;
        }
        while (frame.next < frame.group.size()) {
            child = frame.group[frame.next++];
            if (isPinned(frame, child))
                continue;
            const QPointF parent = centres_[static_cast<std::size_t>(frame.owner)];
            const double d = frame.direction;
            const double x = parent.x() + d * (width(frame.owner) / 2 + TreeLayout::levelGap) + d * width(child) / 2;
            centre = QPointF(x, frame.y + slot(child) / 2);
            frame.y += slot(child) + TreeLayout::siblingGap;
            return true;
        }
        return false;
    }

    // Returns the lowest bottom edge reached by the group's subtrees (minus infinity when empty).
    double placeGroup(int owner, std::span<const int> group, int direction, bool usePinned) {
        if (group.empty())
            return lowestNone;
        std::vector<Frame> stack;
        stack.push_back(openFrame(owner, lowestNone, group, direction, usePinned));
        for (;;) {
            Frame& frame = stack.back();
            int child = SheetTree::none;
            QPointF centre;
            if (!nextPlacement(frame, child, centre)) {
                const double lowest = frame.lowest;
                const double ownerBottom = std::isfinite(lowest) ? std::max(frame.ownerBottom, lowest) : frame.ownerBottom;
                stack.pop_back();
                if (stack.empty())
                    return lowest;
                stack.back().lowest = std::max(stack.back().lowest, ownerBottom);
                continue;
            }
            record(child, centre);
            const double bottom = centre.y() + height(child) / 2;
            const auto children = tree_.children(child);
            if (children.empty() || tree_.isCollapsed(child)) {
                frame.lowest = std::max(frame.lowest, bottom);
                continue;
            }
            const int childDirection = centre.x() >= TreeLayout::rootCentre ? +1 : -1;
            const bool passPinned = frame.usePinned;
            stack.push_back(openFrame(child, bottom, children, childDirection, passPinned));
        }
    }

    const SheetTree& tree_;
    std::vector<QSizeF> sizes_;
    std::span<const char> withoutPosition_;
    std::vector<double> slots_;
    std::vector<char> pinned_;
    std::vector<QPointF> centres_;
    std::vector<char> placed_;
};

}  // namespace

LayoutResult TreeLayout::compute(const ModelList<MindMapNode>& nodes, const QString& rootNodeId,
                                 const NodeMetrics& metrics) {
    return compute(SheetTree(nodes, rootNodeId), metrics);
}

LayoutResult TreeLayout::compute(const SheetTree& tree, const NodeMetrics& metrics) {
    if (tree.size() == 0)
        return LayoutResult{{}, QSizeF(800, 600)};
    return compute(tree, metrics.measureSheet(tree), {});
}

LayoutResult TreeLayout::compute(const SheetTree& tree, std::vector<QSizeF> sizes,
                                 std::span<const char> withoutPosition) {
    if (tree.size() == 0)
        return LayoutResult{{}, QSizeF(800, 600)};
    Placer placer(tree, std::move(sizes), withoutPosition);
    placer.placeRoot();
    placer.placeFloating();
    return placer.result();
}

ModelList<MindMapNode> TreeLayout::balanceRootChildren(const ModelList<MindMapNode>& nodes, const QString& rootNodeId) {
    return idealoom::balanceRootChildren(nodes, rootNodeId);
}

}  // namespace idealoom
