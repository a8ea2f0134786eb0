#include "document/layout/tree_placer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "document/layout/sheet_tree.h"
#include "document/layout/tree_layout.h"

namespace idealoom {
namespace layout {

namespace {

constexpr double lowestNone = -std::numeric_limits<double>::infinity();

// Exact: a kept subtree is only right when its node lands on the very same point.
bool sameCentre(QPointF a, QPointF b) {
    return a.x() == b.x() && a.y() == b.y();
}

}  // namespace

// One sibling group under its owner: first the pinned siblings at their pins, then the others
// in slots from the top.
struct TreePlacer::Frame {
    QPointF ownerCentre;
    double ownerBottom;
    double lowest = lowestNone;
    double y = 0;
    // The automatic siblings' x before their own half width.
    double base = 0;
    const int* begin;
    const int* next;
    const int* end;
    int owner;
    int direction;
    bool hasPinned;
    bool hasUnpinned;
    // The enclosing group reads this group's lowest bottom edge.
    bool needResult;
    bool pinnedPass = true;

    // Bottoms of the subtrees placed now are read: by the enclosing group, or to start the
    // automatic siblings below the pinned ones.
    bool bottomsNeeded() const { return needResult || (pinnedPass && hasUnpinned); }
};

namespace {

// The placer's value arrays, kept per thread between placements: allocating and freeing
// megabytes per layout of a large sheet costs more than the layout (the freed memory goes back
// to the system and comes back as fresh pages).
struct SpareValues {
    std::unique_ptr<double[]> values;
    std::size_t capacity = 0;
};

thread_local SpareValues spareValues;

}  // namespace

TreePlacer::TreePlacer(const SheetTree& tree, std::span<const char> withoutPosition)
    : tree_(tree), flags_(static_cast<std::size_t>(tree.size()), 0) {
    const std::size_t needed = 7 * flags_.size();
    if (spareValues.capacity >= needed) {
        values_ = std::move(spareValues.values);
        capacity_ = spareValues.capacity;
        spareValues.capacity = 0;
    } else {
        values_.reset(new double[needed]);
        capacity_ = needed;
    }
    double* at = values_.get();
    boxes_ = at;
    centres_ = at + 2 * flags_.size();
    slots_ = at + 4 * flags_.size();
    childSums_ = at + 5 * flags_.size();
    bottoms_ = at + 6 * flags_.size();
    const auto count = flags_.size();
    const auto order = tree.preorder();
    const auto positioned = [&](std::size_t r) {
        return tree.hasPositionAt(static_cast<int>(r)) &&
               (withoutPosition.empty() || !withoutPosition[static_cast<std::size_t>(order[r])]);
    };
    for (std::size_t r = 1; r < count; ++r) {
        const auto rank = static_cast<int>(r);
        if (!tree.isFloatingAt(rank) && positioned(r) && !tree.hasFloatingAncestorAt(rank))
            flags_[r] = pinnedFlag;
    }
    // Stored positions inside a floating subtree are ignored, whatever the parent ids above say.
    for (int floating : tree.floatingNodes()) {
        const int rank = tree.rankOf(floating);
        floatingPositioned_.push_back(positioned(static_cast<std::size_t>(rank)));
        for (int inside = rank; inside < tree.subtreeEnd(rank); ++inside)
            flags_[static_cast<std::size_t>(inside)] &= static_cast<std::uint8_t>(~pinnedFlag);
    }
    // Pinned or not is fixed for the placer, and so are the kinds of siblings in each group.
    for (std::size_t r = 0; r < count; ++r) flags_[r] |= groupKinds(tree.childRanks(static_cast<int>(r)));
}

TreePlacer::~TreePlacer() {
    if (capacity_ > spareValues.capacity) {
        spareValues.values = std::move(values_);
        spareValues.capacity = capacity_;
    }
}

void TreePlacer::setBoxes(std::span<const QSizeF> byListIndex) {
    const auto order = tree_.preorder();
    for (std::size_t r = 0; r < flags_.size(); ++r) {
        const QSizeF size = byListIndex[static_cast<std::size_t>(order[r])];
        boxes_[2 * r] = size.width();
        boxes_[2 * r + 1] = size.height();
        flags_[r] |= knownFlag;
    }
    allKnown_ = true;
}

void TreePlacer::setMeasure(Measure measure) {
    measure_ = std::move(measure);
}

int TreePlacer::measuredCount() const {
    return static_cast<int>(
        std::count_if(flags_.begin(), flags_.end(), [](std::uint8_t f) { return f & knownFlag; }));
}

QSizeF TreePlacer::measureBox(int rank) {
    const auto r = static_cast<std::size_t>(rank);
    const QSizeF size = measure_ ? measure_(tree_.preorder()[r]) : QSizeF(160, 44);
    boxes_[2 * r] = size.width();
    boxes_[2 * r + 1] = size.height();
    flags_[r] |= knownFlag;
    return size;
}

void TreePlacer::changeBox(int listIndex, QSizeF size) {
    const int rank = tree_.rankOf(listIndex);
    const auto r = static_cast<std::size_t>(rank);
    const bool known = has(r, knownFlag);
    const bool same = known && boxes_[2 * r] == size.width() && boxes_[2 * r + 1] == size.height();
    boxes_[2 * r] = size.width();
    boxes_[2 * r + 1] = size.height();
    flags_[r] |= knownFlag;
    // Nothing placed so far depends on a box nobody read.
    if (known && !same)
        markChanged(rank);
}

void TreePlacer::refreshNode(int listIndex) {
    const int rank = tree_.rankOf(listIndex);
    const auto r = static_cast<std::size_t>(rank);
    // The box is measured again where it is read.
    flags_[r] &= static_cast<std::uint8_t>(~knownFlag);
    if (tree_.isFloatingAt(rank)) {
        const auto floating = tree_.floatingNodes();
        for (std::size_t k = 0; k < floating.size(); ++k) {
            if (floating[k] == listIndex)
                floatingPositioned_[k] = tree_.hasPositionAt(rank);
        }
    } else if (rank != 0 && !tree_.hasFloatingAncestorAt(rank)) {
        if (tree_.hasPositionAt(rank) != has(r, pinnedFlag)) {
            flags_[r] ^= pinnedFlag;
            if (const int parent = tree_.parentRank(rank); parent != SheetTree::none) {
                auto& kinds = flags_[static_cast<std::size_t>(parent)];
                kinds = static_cast<std::uint8_t>((kinds & ~(pinnedChildFlag | automaticChildFlag)) |
                                                  groupKinds(tree_.childRanks(parent)));
            }
        }
    }
    // The root's children are split by side once.
    if (tree_.parentRank(rank) == 0) {
        sidesSplit_ = false;
        leftOfRoot_.clear();
        rightOfRoot_.clear();
    }
    markChanged(rank);
}

void TreePlacer::unplaceRange(int fromRank, int endRank) {
    for (int at = fromRank; at < endRank; ++at) {
        auto& flags = flags_[static_cast<std::size_t>(at)];
        if (flags & placedFlag) {
            flags &= static_cast<std::uint8_t>(~(placedFlag | bottomFlag));
            placedChanged_ = true;
        }
    }
}

// Children are placed as a group with their parent, and their subtrees with them: when the first
// child is not placed, nothing below is.
void TreePlacer::unplaceBelow(int rank) {
    const auto children = tree_.childRanks(rank);
    if (!children.empty() && has(static_cast<std::size_t>(children.front()), placedFlag))
        unplaceRange(rank + 1, tree_.subtreeEnd(rank));
}

// A slot depends on the boxes below it, a subtree's placement on the boxes inside it: both are
// marked up to the top. A slot not yet valid has no valid slot above it that depends on it.
void TreePlacer::markChanged(int rank) {
    for (int at = rank; at != SheetTree::none && !has(static_cast<std::size_t>(at), dirtyFlag);
         at = tree_.parentRank(at)) {
        flags_[static_cast<std::size_t>(at)] |= dirtyFlag;
        dirtyRanks_.push_back(at);
    }
    for (int at = rank; at != SheetTree::none && has(static_cast<std::size_t>(at), slotFlag);
         at = tree_.parentRank(at))
        flags_[static_cast<std::size_t>(at)] &= static_cast<std::uint8_t>(~slotFlag);
}

// The subtree height: the own box for a leaf, and for a folded node too (its hidden subtree
// takes no room), else the children's slots stacked with their gaps, at least the own box.
// Computed where first needed, children before parents, without recursion.
void TreePlacer::computeSlots(int rank) {
    std::vector<int>& pending = scratch_;
    std::vector<int>& stack = scratchStack_;
    pending.clear();
    stack.assign(1, rank);
    while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        pending.push_back(at);
        if (tree_.isCollapsedAt(at))
            continue;
        for (int child : tree_.childRanks(at)) {
            if (!has(static_cast<std::size_t>(child), slotFlag))
                stack.push_back(child);
        }
    }
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        const int at = *it;
        const auto children = tree_.childRanks(at);
        double value;
        if (children.empty() || tree_.isCollapsedAt(at)) {
            value = height(at);
        } else {
            double sum = 0;
            for (int child : children) sum += slots_[static_cast<std::size_t>(child)];
            childSums_[static_cast<std::size_t>(at)] = sum;
            value =
                std::max(height(at), sum + TreeLayout::siblingGap * static_cast<double>(children.size() - 1));
        }
        slots_[static_cast<std::size_t>(at)] = value;
        flags_[static_cast<std::size_t>(at)] |= slotFlag;
    }
}

// Every slot at once, when every box is known: children have higher ranks than their parent,
// so one backward sweep computes them in memory order.
void TreePlacer::computeAllSlots() {
    for (std::size_t r = flags_.size(); r-- > 0;) {
        const auto rank = static_cast<int>(r);
        const auto children = tree_.childRanks(rank);
        const double own = boxes_[2 * r + 1];
        if (children.empty() || tree_.isCollapsedAt(rank)) {
            slots_[r] = own;
        } else {
            double sum = 0;
            for (int child : children) sum += slots_[static_cast<std::size_t>(child)];
            childSums_[r] = sum;
            slots_[r] =
                std::max(own, sum + TreeLayout::siblingGap * static_cast<double>(children.size() - 1));
        }
        flags_[r] |= slotFlag;
    }
}

inline bool TreePlacer::placeChild(std::vector<Frame>& stack, int child, QPointF centre) {
    Frame& frame = stack.back();
    const auto c = static_cast<std::size_t>(child);
    const bool need = frame.bottomsNeeded();
    const std::uint8_t flags = flags_[c];
    // Nothing inside changed and the node stays where it was: its subtree keeps every centre.
    if (reuse_ && (flags & placedFlag) && !(flags & dirtyFlag) && sameCentre(centreAt(c), centre) &&
        (!need || (flags & bottomFlag))) {
        if (need)
            frame.lowest = std::max(frame.lowest, bottoms_[c]);
        return false;
    }
    centres_[2 * c] = centre.x();
    centres_[2 * c + 1] = centre.y();
    ++lastPlacedCount_;
    if (!(flags & placedFlag))
        placedChanged_ = true;
    const auto children = tree_.childRanks(child);
    const bool leaf = children.empty() || tree_.isCollapsedAt(child);
    if (leaf && need) {
        const double bottom = centre.y() + height(child) / 2;
        frame.lowest = std::max(frame.lowest, bottom);
        bottoms_[c] = bottom;
    }
    flags_[c] =
        static_cast<std::uint8_t>((flags_[c] & ~bottomFlag) | placedFlag | (leaf && need ? bottomFlag : 0));
    if (leaf) {
        // A folded node's subtree is hidden: nothing below it has a place.
        if (!children.empty())
            unplaceBelow(child);
        return false;
    }
    const double ownerBottom = need ? centre.y() + height(child) / 2 : lowestNone;
    const int direction = centre.x() >= TreeLayout::rootCentre ? +1 : -1;
    stack.push_back(openFrame(child, centre, children, flags_[c], direction, need, ownerBottom));
    return true;
}

TreePlacer::Frame TreePlacer::openFrame(int owner, QPointF ownerCentre, std::span<const int> group,
                                        std::uint8_t kinds, int direction, bool needResult,
                                        double ownerBottom) {
    return Frame{.ownerCentre = ownerCentre,
                 .ownerBottom = ownerBottom,
                 .begin = group.data(),
                 .next = group.data(),
                 .end = group.data() + group.size(),
                 .owner = owner,
                 .direction = direction,
                 .hasPinned = (kinds & pinnedChildFlag) != 0,
                 .hasUnpinned = (kinds & automaticChildFlag) != 0,
                 .needResult = needResult};
}

// The top of the automatic siblings: below the lowest pinned subtree, or the whole group
// centred on its owner.
void TreePlacer::startAutomatic(Frame& frame, double total) {
    const auto k = static_cast<double>(frame.end - frame.begin);
    frame.y = frame.hasPinned ? frame.lowest + TreeLayout::siblingGap
                              : frame.ownerCentre.y() - (total + TreeLayout::siblingGap * (k - 1)) / 2;
    const double d = frame.direction;
    frame.base = frame.ownerCentre.x() + d * (width(frame.owner) / 2 + TreeLayout::levelGap);
}

void TreePlacer::placeGroup(Frame top, double total) {
    std::vector<Frame>& stack = frames_;
    stack.clear();
    stack.push_back(top);
    const QPointF origin(TreeLayout::rootCentre, TreeLayout::rootCentre);
    const bool wholeGroups = top.owner != 0;
    while (!stack.empty()) {
        Frame* frame = &stack.back();
        if (frame->pinnedPass) {
            bool opened = false;
            if (frame->hasPinned) {
                while (frame->next != frame->end) {
                    const int child = *frame->next++;
                    if (!has(static_cast<std::size_t>(child), pinnedFlag))
                        continue;
                    if (placeChild(stack, child, origin + tree_.positionAt(child))) {
                        opened = true;
                        break;
                    }
                }
            }
            if (opened)
                continue;
            frame->pinnedPass = false;
            if (frame->hasUnpinned) {
                frame->next = frame->begin;
                const bool whole = wholeGroups || stack.size() > 1;
                startAutomatic(*frame, frame->hasPinned ? 0 : (whole ? groupSum(frame->owner) : total));
            }
        }
        if (frame->hasUnpinned) {
            bool opened = false;
            while (frame->next != frame->end) {
                const int child = *frame->next++;
                if (has(static_cast<std::size_t>(child), pinnedFlag))
                    continue;
                const double d = frame->direction;
                const double x = frame->base + d * width(child) / 2;
                const double childSlot = slot(child);
                const QPointF centre(x, frame->y + childSlot / 2);
                frame->y += childSlot + TreeLayout::siblingGap;
                if (placeChild(stack, child, centre)) {
                    opened = true;
                    break;
                }
            }
            if (opened)
                continue;
        }
        const Frame done = stack.back();
        stack.pop_back();
        if (!done.needResult)
            continue;
        const double ownerBottom =
            std::isfinite(done.lowest) ? std::max(done.ownerBottom, done.lowest) : done.ownerBottom;
        bottoms_[static_cast<std::size_t>(done.owner)] = ownerBottom;
        flags_[static_cast<std::size_t>(done.owner)] |= bottomFlag;
        stack.back().lowest = std::max(stack.back().lowest, ownerBottom);
    }
}

// The sum of the children's slots, as the owner's slot adds them up.
double TreePlacer::groupSum(int owner) {
    slot(owner);
    return childSums_[static_cast<std::size_t>(owner)];
}

// The kinds of siblings in a group: the stored ones for a node's whole child list.
std::uint8_t TreePlacer::groupKinds(std::span<const int> group) const {
    std::uint8_t kinds = 0;
    for (int child : group)
        kinds |= has(static_cast<std::size_t>(child), pinnedFlag) ? pinnedChildFlag : automaticChildFlag;
    return kinds;
}

void TreePlacer::placeRoot() {
    const QPointF centre(TreeLayout::rootCentre, TreeLayout::rootCentre);
    centres_[0] = centre.x();
    centres_[1] = centre.y();
    if (!has(0, placedFlag))
        placedChanged_ = true;
    flags_[0] |= placedFlag;
    // A folded root shows itself alone.
    if (tree_.isCollapsedAt(0)) {
        unplaceBelow(0);
        return;
    }
    if (!sidesSplit_) {
        for (int child : tree_.childRanks(0))
            (tree_.isLeftSideAt(child) ? leftOfRoot_ : rightOfRoot_).push_back(child);
        sidesSplit_ = true;
    }
    // Right, then left: the root's two groups, each centred on it on its own.
    for (const auto& [group, direction] : {std::pair{&rightOfRoot_, +1}, std::pair{&leftOfRoot_, -1}}) {
        if (group->empty())
            continue;
        Frame top = openFrame(0, centre, *group, groupKinds(*group), direction, false, lowestNone);
        double total = 0;
        if (top.hasUnpinned && !top.hasPinned) {
            for (int child : *group) total += slot(child);
        }
        placeGroup(top, total);
    }
}

void TreePlacer::placeFloating() {
    int unpositioned = 0;
    const auto floating = tree_.floatingNodes();
    for (std::size_t k = 0; k < floating.size(); ++k) {
        const int rank = tree_.rankOf(floating[k]);
        const auto r = static_cast<std::size_t>(rank);
        // Hidden with a folded node above it (by parent ids), its own subtree too.
        if (tree_.hasCollapsedAncestor(floating[k])) {
            unplaceRange(rank, tree_.subtreeEnd(rank));
            continue;
        }
        QPointF centre;
        if (floatingPositioned_[k]) {
            centre = QPointF(TreeLayout::rootCentre, TreeLayout::rootCentre) + tree_.positionAt(rank);
        } else {
            const double step = 3 * (height(rank) + TreeLayout::siblingGap);
            centre = QPointF(TreeLayout::floatingX, TreeLayout::rootCentre + unpositioned * step);
            ++unpositioned;
        }
        if (reuse_ && has(r, placedFlag) && !has(r, dirtyFlag) && sameCentre(centreAt(r), centre))
            continue;
        centres_[2 * r] = centre.x();
        centres_[2 * r + 1] = centre.y();
        if (!has(r, placedFlag))
            placedChanged_ = true;
        flags_[r] |= placedFlag;
        ++lastPlacedCount_;
        const auto children = tree_.childRanks(rank);
        if (!tree_.isCollapsedAt(rank) && !children.empty())
            placeGroup(openFrame(rank, centre, children, flags_[r], +1, false, lowestNone), 0);
        else
            unplaceBelow(rank);
    }
}

void TreePlacer::place() {
    lastPlacedCount_ = 0;
    reuse_ = placedOnce_;
    if (!placedOnce_ && allKnown_)
        computeAllSlots();
    placeRoot();
    placeFloating();
    for (int rank : dirtyRanks_)
        flags_[static_cast<std::size_t>(rank)] &= static_cast<std::uint8_t>(~dirtyFlag);
    dirtyRanks_.clear();
    if (!placedOnce_ || placedChanged_) {
        const auto order = tree_.preorder();
        auto byIndex = std::make_shared<std::vector<char>>(flags_.size(), 0);
        placedCount_ = 0;
        for (std::size_t r = 0; r < flags_.size(); ++r) {
            if (has(r, placedFlag)) {
                (*byIndex)[static_cast<std::size_t>(order[r])] = 1;
                ++placedCount_;
            }
        }
        placedByIndex_ = std::move(byIndex);
        placedOnce_ = true;
        placedChanged_ = false;
    }
}

LayoutResult TreePlacer::result() const {
    double minX = std::numeric_limits<double>::infinity();
    double minY = minX;
    for (std::size_t r = 0; r < flags_.size(); ++r) {
        if (!has(r, placedFlag))
            continue;
        minX = std::min(minX, centres_[2 * r]);
        minY = std::min(minY, centres_[2 * r + 1]);
    }
    const QPointF shift(TreeLayout::margin - minX, TreeLayout::margin - minY);
    double maxX = 0;
    double maxY = 0;
    const std::vector<char>& placed = *placedByIndex_;
    std::vector<QPointF> byIndex(flags_.size());
    for (std::size_t i = 0; i < byIndex.size(); ++i) {
        if (!placed[i])
            continue;
        const QPointF centre = centreAt(static_cast<std::size_t>(tree_.rankOf(static_cast<int>(i)))) + shift;
        byIndex[i] = centre;
        maxX = std::max(maxX, centre.x());
        maxY = std::max(maxY, centre.y());
    }
    const QSizeF size(maxX + TreeLayout::margin, maxY + TreeLayout::margin);
    return LayoutResult{
        NodeCentres(tree_.nodes(), tree_.index(), std::move(byIndex), placedByIndex_, placedCount_), size};
}

}  // namespace layout
}  // namespace idealoom
