#pragma once

#include <coroutine>

namespace idealoom {

// First-come, first-served turns for the operations on the settings files, so that one owner's
// read-change-write never interleaves with another's. Interface thread only.
//
//     auto turn = co_await SettingsWriteQueue::acquire();
//     ... // the turn ends when `turn` goes out of scope
class SettingsWriteQueue {
public:
    class Turn {
    public:
        Turn() = default;
        Turn(Turn&& other) noexcept : held_(other.held_) { other.held_ = false; }
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn();

    private:
        friend class SettingsWriteQueue;
        explicit Turn(bool held) : held_(held) {}
        bool held_ = false;
    };

    class Awaiter {
    public:
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiter);
        Turn await_resume() const noexcept { return Turn(true); }
    };

    SettingsWriteQueue() = delete;
    static Awaiter acquire() { return {}; }
    static bool isBusy();

private:
    static void release();
};

}  // namespace idealoom
