/*
 * Works out new positions for a group of nodes on a worker and hands them over through take().
 * start() queues run(), which places the sheet, collects the moves and publishes either them or
 * the caught failure. take() blocks until that has happened, then releases the input; a failure is
 * logged there and yields no positions instead of being thrown.
 */
#include "document/commands/group_placement_job.h"

#include <QThreadPool>
#include <utility>

#include "core/logging/logger.h"
#include "document/layout/sheet_placement.h"
#include "platform/async/serial_pool.h"

namespace idealoom {
namespace {

// One worker for every placement, so that placements of one shared sheet never run at once and
// land in the order they were started.
QThreadPool& placementWorker() {
    static QThreadPool* const pool = platform::newSerialPool();
    return *pool;
}

}  // namespace

GroupPlacementJob::GroupPlacementJob(Input input, NodeMetrics measuring)
    : input_(std::move(input)), measuring_(std::move(measuring)) {}

GroupPlacementJob::GroupPlacementJob(std::function<Input()> prepare, NodeMetrics measuring)
    : prepare_(std::move(prepare)), measuring_(std::move(measuring)) {}

GroupPlacementJob::~GroupPlacementJob() = default;

void GroupPlacementJob::start(const std::shared_ptr<GroupPlacementJob>& job, std::function<void()> ready) {
    job->ready_ = std::move(ready);
    // The queued lambda shares ownership, so the job outlives a caller that lets go of it early.
    placementWorker().start([job] { job->run(); });
}

void GroupPlacementJob::waitForWorker() {
    placementWorker().waitForDone();
}

void GroupPlacementJob::run() {
    try {
        // Cancellation is checked before preparing and again before placing. A cancelled job still
        // runs to the end with nothing moved, so a waiting take() wakes up.
        if (prepare_ && !cancelled_.load(std::memory_order_relaxed)) {
            input_ = prepare_();
            prepare_ = nullptr;
        }
        if (input_.sheet && !cancelled_.load(std::memory_order_relaxed)) {
            const auto placed = input_.sheet->placedWithoutPositions(input_.indices, measuring_);
            moved_.reserve(placed.size());
            changes_.reserve(placed.size());
            for (std::size_t at = 0; at < placed.size(); ++at) {
                // A node the placement leaves out keeps its stored position.
                const auto& position = placed[at];
                if (!position)
                    continue;
                const MindMapNode& node = input_.group[at];
                const NodePosition after{position->x(), position->y()};
                if (changes_.add(node.id(), NodePosition{node.positionX(), node.positionY()}, after))
                    moved_.emplace_back(node.id(), after);
            }
            changes_.squeeze();
            index_.reserve(static_cast<qsizetype>(moved_.size()));
            // The index counts within the moved nodes, not the group: if the second of three nodes
            // is left out and the others move, the third gets index 1.
            for (std::size_t i = 0; i < moved_.size(); ++i)
                index_.insert(moved_[i].first, QueuedPlace{moved_[i].second, i});
        }
    } catch (...) {
        failure_ = std::current_exception();
    }
    std::function<void()> ready;
    {
        // Setting the flag under the mutex keeps take() from missing the wake-up between its test
        // and its wait. The callback is moved out here and called after the lock is released, so
        // it may call take() itself.
        const std::lock_guard lock(mutex_);
        done_.store(true, std::memory_order_release);
        ready = std::move(ready_);
    }
    finished_.notify_all();
    if (ready)
        ready();
}

NodePositions GroupPlacementJob::take() {
    {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return done_.load(std::memory_order_acquire); });
    }
    taken_ = true;
    // From here on the job holds what moved, not the sheet it was placed on.
    input_ = {};
    prepare_ = nullptr;
    NodePositions moved;
    if (failure_) {
        logError(QStringLiteral("[edits] re-placing a group failed; its nodes keep their places"), failure_);
        failure_ = nullptr;
        // The run may have failed halfway, so the partly filled records are dropped along with the
        // result.
        changes_ = {};
        index_ = {};
    } else {
        moved = std::move(moved_);
    }
    // The callback is cleared before it is called, so it runs once at most.
    if (const std::function<void()> taken = std::exchange(whenTaken_, nullptr))
        taken();
    return moved;
}

}  // namespace idealoom
