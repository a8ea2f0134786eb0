/*
 * Keeps one process-wide table of the work now running, guarded by a mutex. Constructing a
 * RunningWork adds its entry and destroying it removes it, while the static queries take the same
 * lock and return a copy or a count that may be out of date once they return. Apart from the
 * table, an atomic flag asks workers to stop; setting it interrupts no thread, so a loop has to
 * poll it.
 */
#include "platform/async/running_work.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace idealoom::platform {
namespace {

struct NamedWork {
    QString name;
    RunningWork::Kind kind;
};

// Shared with every worker thread and outside the state scope: a reset at quit must not forget
// what still runs.
struct RunningWorks {
    std::mutex mutex;
    quint64 last = 0;
    std::map<quint64, NamedWork> running;
};

RunningWorks& runningWorks() {
    static RunningWorks works;
    return works;
}

std::atomic<bool> workersStop{false};

}  // namespace

RunningWork::RunningWork(QString name, Kind kind) {
    RunningWorks& works = runningWorks();
    const std::lock_guard lock(works.mutex);
    // Ids start at 1 and grow under the lock, so the map's key order is the order of construction,
    // which gives names() its oldest-first result.
    id_ = ++works.last;
    works.running.emplace(id_, NamedWork{std::move(name), kind});
}

RunningWork::~RunningWork() {
    RunningWorks& works = runningWorks();
    const std::lock_guard lock(works.mutex);
    works.running.erase(id_);
}

QStringList RunningWork::names() {
    RunningWorks& works = runningWorks();
    const std::lock_guard lock(works.mutex);
    QStringList names;
    for (const auto& [id, work] : works.running) names.append(work.name);
    return names;
}

int RunningWork::freeingCount() {
    RunningWorks& works = runningWorks();
    const std::lock_guard lock(works.mutex);
    int freeing = 0;
    for (const auto& [id, work] : works.running) freeing += work.kind == Kind::freeing ? 1 : 0;
    return freeing;
}

int RunningWork::count() {
    RunningWorks& works = runningWorks();
    const std::lock_guard lock(works.mutex);
    return static_cast<int>(works.running.size());
}

void requestWorkersStop() {
    workersStop.store(true);
}

void allowWorkers() {
    workersStop.store(false);
}

bool workersStopRequested() {
    // Relaxed order suits a flag polled in a loop: it publishes no other data, so true says
    // nothing about other writes being visible.
    return workersStop.load(std::memory_order_relaxed);
}

}  // namespace idealoom::platform
