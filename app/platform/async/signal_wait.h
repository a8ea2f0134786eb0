#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <coroutine>
#include <memory>

namespace idealoom::platform {
namespace signal_wait_internal {

template <typename Sender, typename Signal>
class NextSignalAwaiter {
public:
    NextSignalAwaiter(Sender* sender, Signal signal) : sender_(sender), signal_(signal) {}
    // Moved only before it suspends (the coroutine machinery passes it on by value).
    NextSignalAwaiter(NextSignalAwaiter&&) noexcept = default;
    NextSignalAwaiter& operator=(NextSignalAwaiter&&) = delete;
    // A waiting coroutine that is destroyed instead of resumed leaves no callback behind.
    ~NextSignalAwaiter() {
        if (links_)
            links_->disconnectAll();
    }

    bool await_ready() const noexcept { return sender_.isNull(); }

    void await_suspend(std::coroutine_handle<> waiter) {
        links_ = std::make_shared<Links>();
        auto links = links_;
        links->emitted = QObject::connect(sender_.data(), signal_, sender_.data(), [this, links, waiter] {
            links->disconnectAll();
            emitted_ = true;
            waiter.resume();
        });
        links->destroyed = QObject::connect(sender_.data(), &QObject::destroyed, [links, waiter] {
            links->disconnectAll();
            // Resuming inside the sender's destructor would let the waiter run amid its teardown.
            QTimer::singleShot(0, [waiter] { waiter.resume(); });
        });
    }

    bool await_resume() const noexcept { return emitted_; }

private:
    struct Links {
        QMetaObject::Connection emitted;
        QMetaObject::Connection destroyed;
        void disconnectAll() {
            QObject::disconnect(emitted);
            QObject::disconnect(destroyed);
        }
    };

    QPointer<Sender> sender_;
    Signal signal_;
    bool emitted_ = false;
    std::shared_ptr<Links> links_;
};

}  // namespace signal_wait_internal

// Awaits the sender's next emission of the signal (its arguments are dropped). Yields true when it
// came, false when the sender was destroyed first (or was already gone), so a waiter never hangs
// on a dead object. Interface thread only.
template <typename Sender, typename Signal>
auto nextSignal(Sender* sender, Signal signal) {
    return signal_wait_internal::NextSignalAwaiter<Sender, Signal>(sender, signal);
}

}  // namespace idealoom::platform
