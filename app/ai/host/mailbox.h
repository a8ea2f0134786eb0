#pragma once

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace idealoom::runtime_internal {

// Events from several sources (a process's pipes, a timer, a cancel) queued for one coroutine
// that awaits them one at a time. Posting resumes the waiting coroutine at once; a waiter whose
// frame is destroyed while it waits leaves nothing behind. Shared through a shared_ptr, so
// callbacks that outlive the consumer post into a box nobody reads. Interface thread only.
template <typename T>
class Mailbox {
public:
    void post(T event) {
        if (closed_)
            return;
        queue_.push_back(std::move(event));
        wake();
    }

    // Later posts are dropped; a waiter gets the queued events, then none.
    void close() {
        closed_ = true;
        wake();
    }

    bool isClosed() const { return closed_; }

    class NextAwaiter {
    public:
        explicit NextAwaiter(Mailbox* box) : box_(box) {}
        NextAwaiter(NextAwaiter&& other) noexcept : box_(std::exchange(other.box_, nullptr)) {}
        NextAwaiter& operator=(NextAwaiter&&) = delete;
        ~NextAwaiter() {
            if (box_ && box_->waiter_ == waiting_ && waiting_)
                box_->waiter_ = nullptr;
        }

        bool await_ready() const noexcept { return !box_->queue_.empty() || box_->closed_; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept {
            waiting_ = waiter;
            box_->waiter_ = waiter;
        }
        std::optional<T> await_resume() {
            waiting_ = nullptr;
            if (box_->queue_.empty())
                return std::nullopt;
            T event = std::move(box_->queue_.front());
            box_->queue_.pop_front();
            return event;
        }

    private:
        Mailbox* box_;
        std::coroutine_handle<> waiting_ = nullptr;
    };

    // The next event; none once the box is closed and empty. One waiter at a time.
    NextAwaiter next() { return NextAwaiter(this); }

private:
    void wake() {
        if (auto waiter = std::exchange(waiter_, nullptr))
            waiter.resume();
    }

    std::deque<T> queue_;
    bool closed_ = false;
    std::coroutine_handle<> waiter_ = nullptr;
};

}  // namespace idealoom::runtime_internal
