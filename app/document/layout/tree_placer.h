#pragma once

#include <QPointF>
#include <QSizeF>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "document/layout/layout_result.h"

namespace idealoom {
namespace layout {

class SheetTree;

// The tree layout's placement over one indexed sheet, kept for re-placements: everything by
// pre-order rank, so that a placement reads its arrays front to back. It reads a box only where
// the result depends on it (a node with a stored position needs no box, nor do its pinned
// siblings unless an automatic sibling must go below them), so a sheet whose nodes are all
// placed by hand measures almost nothing. After boxes change, place() again re-places only the
// sibling groups whose input changed and gives what a placement from scratch gives.
class TreePlacer {
public:
    using Measure = std::function<QSizeF(int listIndex)>;

    // withoutPosition (by list index, empty for none) flags nodes to place as if they had no
    // stored position. The tree must outlive the placer.
    TreePlacer(const SheetTree& tree, std::span<const char> withoutPosition);
    ~TreePlacer();
    TreePlacer(const TreePlacer&) = delete;
    TreePlacer& operator=(const TreePlacer&) = delete;

    // Every box, by list index.
    void setBoxes(std::span<const QSizeF> byListIndex);
    // Boxes measured when first read.
    void setMeasure(Measure measure);
    // A box that may have changed since the last placement.
    void changeBox(int listIndex, QSizeF size);
    // The tree's node at listIndex was replaced (SheetTree::replaceNodes): its fold, side,
    // stored position and box are read again at the next place(), which re-places what they
    // move. For a placer made without withoutPosition flags.
    void refreshNode(int listIndex);

    // Places the sheet: from scratch the first time, later only what the changed boxes move.
    void place();
    LayoutResult result() const;

    // How many nodes the last place() positioned (tests and benchmarks).
    int lastPlacedCount() const { return lastPlacedCount_; }
    // How many boxes have been read so far.
    int measuredCount() const;

private:
    struct Frame;

    enum Flag : std::uint8_t {
        knownFlag = 1,   // the box is read
        slotFlag = 2,    // slots_ holds the subtree height (childSums_ the children's)
        bottomFlag = 4,  // bottoms_ holds the subtree's lowest bottom edge
        dirtyFlag = 8,   // a box inside the subtree changed since the last placement
        placedFlag = 16,
        pinnedFlag = 32,          // placed at its stored position
        pinnedChildFlag = 64,     // some child is pinned
        automaticChildFlag = 128  // some child is not
    };

    bool has(std::size_t rank, Flag flag) const { return (flags_[rank] & flag) != 0; }
    QPointF centreAt(std::size_t rank) const { return QPointF(centres_[2 * rank], centres_[2 * rank + 1]); }
    QSizeF box(int rank) {
        const auto r = static_cast<std::size_t>(rank);
        return has(r, knownFlag) ? QSizeF(boxes_[2 * r], boxes_[2 * r + 1]) : measureBox(rank);
    }
    QSizeF measureBox(int rank);
    double width(int rank) { return box(rank).width(); }
    double height(int rank) { return box(rank).height(); }
    double slot(int rank) {
        const auto r = static_cast<std::size_t>(rank);
        if (!has(r, slotFlag))
            computeSlots(rank);
        return slots_[r];
    }
    void computeSlots(int rank);
    void computeAllSlots();
    std::uint8_t groupKinds(std::span<const int> group) const;
    static Frame openFrame(int owner, QPointF ownerCentre, std::span<const int> group, std::uint8_t kinds,
                           int direction, bool needResult, double ownerBottom);
    void startAutomatic(Frame& frame, double total);
    double groupSum(int owner);
    // Places a group and, depth first, everything below it; total is the sum of the group's
    // slots where its owner's slot does not hold it (the root's two sides).
    void placeGroup(Frame top, double total);
    // Records the child's centre and, unless its subtree can be kept as it is, opens its group
    // (true when it did).
    bool placeChild(std::vector<Frame>& stack, int child, QPointF centre);
    void placeRoot();
    void placeFloating();
    void markChanged(int rank);
    // A folded or hidden node's subtree below it (or with it) is no longer placed.
    void unplaceRange(int fromRank, int endRank);
    void unplaceBelow(int rank);

    const SheetTree& tree_;
    // By rank. The value arrays are read only where the flags say they hold something, so they
    // start unset: a placement of 100,000 nodes should not first clear megabytes.
    std::vector<std::uint8_t> flags_;
    std::unique_ptr<double[]> values_;  // the arrays below, one after the other
    std::size_t capacity_ = 0;
    double* boxes_;    // width, height
    double* centres_;  // x, y before the shift to the margin
    double* slots_;
    double* childSums_;
    // The lowest bottom edge of a node's placed subtree, where a placement needed it.
    double* bottoms_;
    std::vector<char> floatingPositioned_;  // by place among the floating nodes
    bool allKnown_ = false;
    Measure measure_;
    std::vector<int> dirtyRanks_;
    std::shared_ptr<const std::vector<char>> placedByIndex_;
    qsizetype placedCount_ = 0;
    std::vector<int> leftOfRoot_;
    std::vector<int> rightOfRoot_;
    bool sidesSplit_ = false;
    std::vector<Frame> frames_;
    std::vector<int> scratch_;
    std::vector<int> scratchStack_;
    bool placedOnce_ = false;
    bool reuse_ = false;
    // Some node was placed or unplaced since the placed flags by index were made.
    bool placedChanged_ = false;
    int lastPlacedCount_ = 0;
};

}  // namespace layout
}  // namespace idealoom
