#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"
#include "core/storage/node_store.h"
#include "document/commands/position_changes.h"
#include "document/layout/node_metrics.h"

namespace idealoom {

class SheetPlacement;

// The re-placement of one reflow group on the placements' worker thread, so that a group of a
// whole large sheet does not hold the window: the sheet as immutable values, measured with a font
// of its own. What it finds is the places that changed, for the store's queue and for the
// command's undo and redo.
class GroupPlacementJob final : public PositionsToCome {
public:
    // What is placed: `group` holds the nodes at `indices` of the sheet, in the same order.
    struct Input {
        std::shared_ptr<const SheetPlacement> sheet;
        std::vector<int> indices;
        ModelList<MindMapNode> group;
    };
    // Made on the sheet's thread; from start() on the sheet is the worker's until the job is done.
    GroupPlacementJob(Input input, NodeMetrics measuring);
    // The input made on the worker first, from values that the interface thread does not change.
    GroupPlacementJob(std::function<Input()> prepare, NodeMetrics measuring);
    ~GroupPlacementJob() override;

    // Runs the placement on the worker, then calls `ready` there.
    static void start(const std::shared_ptr<GroupPlacementJob>& job, std::function<void()> ready);

    bool ready() const override { return done_.load(std::memory_order_acquire); }
    NodePositions take() override;
    QueuedPlaces takeIndex() override { return std::move(index_); }
    void cancel() override { cancelled_.store(true, std::memory_order_relaxed); }

    // Whether the store has taken the positions (take() ran).
    bool taken() const { return taken_; }
    // Once taken: the places that changed, before and after.
    PositionChanges takeChanges() { return std::move(changes_); }
    // Called at the end of take(), on its thread, so that its owner can let go of what the
    // placement needed; none to call nothing.
    void whenTaken(std::function<void()> taken) { whenTaken_ = std::move(taken); }

    // Waits until no placement runs on the worker (tests).
    static void waitForWorker();

private:
    void run();

    std::function<Input()> prepare_;
    Input input_;
    NodeMetrics measuring_;
    std::atomic<bool> done_{false};
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::condition_variable finished_;
    std::function<void()> ready_;
    std::function<void()> whenTaken_;
    NodePositions moved_;
    QueuedPlaces index_;
    PositionChanges changes_;
    std::exception_ptr failure_;
    bool taken_ = false;
};

}  // namespace idealoom
