/*
 * Runs timers on a QTimer or on a hand-driven clock, chosen at each start. With a clock installed,
 * start() leaves a ticket in its pending list; advance() takes out due entries one by one and
 * calls back into the timer, which emits the timeout. Restarting goes through stop(), which clears
 * both kinds of wait.
 */
#include "platform/async/clock_timer.h"

#include <QTimer>
#include <algorithm>
#include <stdexcept>

namespace idealoom::platform {
namespace {

ManualClock*& installedClock() {
    // Outside the state scope: a manual clock installs itself for exactly its own lifetime.
    static ManualClock* clock = nullptr;
    return clock;
}

}  // namespace

ClockTimer::ClockTimer(QObject* parent) : QObject(parent) {}

ClockTimer::~ClockTimer() { stop(); }

void ClockTimer::start(std::chrono::milliseconds interval) {
    interval_ = interval;
    start();
}

void ClockTimer::start() {
    stop();
    if (ManualClock* clock = ManualClock::current()) {
        clock_ = clock;
        ticket_ = clock->schedule(this, interval_);
        return;
    }
    if (!qtTimer_) {
        qtTimer_ = new QTimer(this);
        connect(qtTimer_, &QTimer::timeout, this, [this] {
            // Read at the timeout, so setSingleShot(true) on a running timer still ends it, before
            // a slot can restart it.
            if (singleShot_)
                qtTimer_->stop();
            emit timeout();
        });
    }
    qtTimer_->setSingleShot(singleShot_);
    qtTimer_->start(interval_);
}

void ClockTimer::stop() {
    if (qtTimer_)
        qtTimer_->stop();
    // Compares the pointer before using it, since the clock may be destroyed before the timer.
    if (clock_ && ManualClock::current() == clock_)
        clock_->cancel(ticket_);
    clock_ = nullptr;
    ticket_ = 0;
}

bool ClockTimer::isActive() const {
    if (clock_)
        return ManualClock::current() == clock_;
    return qtTimer_ && qtTimer_->isActive();
}

void ClockTimer::fireFromClock() {
    ManualClock* clock = clock_;
    clock_ = nullptr;
    ticket_ = 0;
    // Rescheduling comes before the signal, so a slot's stop() cancels the next round; nothing
    // touches the timer after the signal, as a slot may delete it.
    if (!singleShot_) {
        clock_ = clock;
        ticket_ = clock->schedule(this, interval_);
    }
    emit timeout();
}

ManualClock::ManualClock() {
    if (installedClock())
        throw std::logic_error("A ManualClock exists already");
    installedClock() = this;
}

ManualClock::~ManualClock() { installedClock() = nullptr; }

ManualClock* ManualClock::current() { return installedClock(); }

std::uint64_t ManualClock::schedule(ClockTimer* timer, std::chrono::milliseconds delay) {
    const std::uint64_t ticket = nextTicket_++;
    pending_.push_back({now_ + std::max(delay, std::chrono::milliseconds(0)), ticket, timer});
    return ticket;
}

void ManualClock::cancel(std::uint64_t ticket) {
    std::erase_if(pending_, [ticket](const Pending& p) { return p.ticket == ticket; });
}

void ManualClock::advance(std::chrono::milliseconds step) {
    const std::chrono::milliseconds target = now_ + step;
    for (;;) {
        // The earliest due timer; of equal deadlines the one started first.
        auto due = std::min_element(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) {
            return a.deadline != b.deadline ? a.deadline < b.deadline : a.ticket < b.ticket;
        });
        if (due == pending_.end() || due->deadline > target)
            break;
        // New deadlines count from here: a repeating 100 ms timer started at 0 fires at 100 and
        // 200 during advance(250), then waits for 300.
        now_ = due->deadline;
        const QPointer<ClockTimer> timer = due->timer;
        // Erased before firing, because a slot may start or stop timers and so change the vector.
        pending_.erase(due);
        if (timer)
            timer->fireFromClock();
    }
    now_ = target;
}

}  // namespace idealoom::platform
