#include "document/commands/group_placement_job.h"

#include <QThreadPool>

#include "core/logging/logger.h"
#include "document/layout/sheet_placement.h"

namespace idealoom {
namespace {

// One worker for every placement, so that placements of one shared sheet never run at once and
// land in the order they were started. Shared with the thread it runs, so made once and never
// destroyed: at exit a placement may still be running.
QThreadPool& placementWorker() {
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(1);
        return made;
    }();
    return *pool;
}

}  // namespace

GroupPlacementJob::GroupPlacementJob(std::shared_ptr<const SheetPlacement> sheet, std::vector<int> indices,
                                     ModelList<MindMapNode> group)
    : sheet_(std::move(sheet)),
      indices_(std::move(indices)),
      group_(std::move(group)),
      measuring_(sheet_->metrics().forOtherThread()) {}

GroupPlacementJob::~GroupPlacementJob() = default;

void GroupPlacementJob::start(const std::shared_ptr<GroupPlacementJob>& job, std::function<void()> ready) {
    job->ready_ = std::move(ready);
    placementWorker().start([job] { job->run(); });
}

void GroupPlacementJob::waitForWorker() {
    placementWorker().waitForDone();
}

void GroupPlacementJob::run() {
    try {
        if (!cancelled_.load(std::memory_order_relaxed)) {
            const auto placed = sheet_->placedWithoutPositions(indices_, measuring_);
            moved_.reserve(placed.size());
            changes_.reserve(placed.size());
            for (std::size_t at = 0; at < placed.size(); ++at) {
                // A node the placement leaves out keeps its stored position.
                const auto& position = placed[at];
                if (!position)
                    continue;
                const MindMapNode& node = group_[at];
                const NodePosition after{position->x(), position->y()};
                if (changes_.add(node.id(), NodePosition{node.positionX(), node.positionY()}, after))
                    moved_.emplace_back(node.id(), after);
            }
            changes_.squeeze();
        }
    } catch (...) {
        failure_ = std::current_exception();
    }
    std::function<void()> ready;
    {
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
    sheet_.reset();
    group_ = {};
    indices_ = {};
    if (failure_) {
        logError(QStringLiteral("[edits] re-placing a group failed; its nodes keep their places"), failure_);
        failure_ = nullptr;
        changes_ = {};
        return {};
    }
    return std::move(moved_);
}

}  // namespace idealoom
