#include "core/storage/settings_write_queue.h"

#include <QTimer>
#include <deque>

namespace idealoom {
namespace {

struct QueueState {
    bool busy = false;
    std::deque<std::coroutine_handle<>> waiting;
};

QueueState& state() {
    // Outside the state scope: it holds suspended writers, which a reset could only strand.
    static QueueState s;
    return s;
}

}  // namespace

SettingsWriteQueue::Turn::~Turn() {
    if (held_)
        SettingsWriteQueue::release();
}

bool SettingsWriteQueue::Awaiter::await_ready() const noexcept {
    auto& s = state();
    if (s.busy)
        return false;
    s.busy = true;
    return true;
}

void SettingsWriteQueue::Awaiter::await_suspend(std::coroutine_handle<> waiter) {
    state().waiting.push_back(waiter);
}

bool SettingsWriteQueue::isBusy() {
    return state().busy;
}

void SettingsWriteQueue::release() {
    auto& s = state();
    if (s.waiting.empty()) {
        s.busy = false;
        return;
    }
    // The turn passes straight to the next waiter (busy stays set), which resumes from the event
    // loop rather than inside the destructor of the turn that just ended.
    const std::coroutine_handle<> next = s.waiting.front();
    s.waiting.pop_front();
    QTimer::singleShot(0, [next] { next.resume(); });
}

}  // namespace idealoom
