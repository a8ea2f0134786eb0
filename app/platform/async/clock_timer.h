#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <cstdint>
#include <vector>

class QTimer;

namespace idealoom::platform {

class ManualClock;

// A timer whose time a test can drive. In the program it is a QTimer; started while a
// ManualClock exists, it fires only when that clock is advanced past its deadline, so a test can
// show that something does not happen within a delay without waiting for the delay.
class ClockTimer : public QObject {
    Q_OBJECT
public:
    explicit ClockTimer(QObject* parent = nullptr);
    ~ClockTimer() override;

    void setInterval(std::chrono::milliseconds interval) { interval_ = interval; }
    std::chrono::milliseconds interval() const { return interval_; }
    void setSingleShot(bool singleShot) { singleShot_ = singleShot; }

    // (Re)starts the timer with its interval, or with `interval`, which becomes its interval.
    void start();
    void start(std::chrono::milliseconds interval);
    void stop();
    bool isActive() const;

signals:
    void timeout();

private:
    friend class ManualClock;
    void fireFromClock();

    std::chrono::milliseconds interval_{0};
    bool singleShot_ = false;
    QTimer* qtTimer_ = nullptr;
    // Set while the timer waits on a manual clock: its ticket there.
    ManualClock* clock_ = nullptr;
    std::uint64_t ticket_ = 0;
};

// The time of every ClockTimer started while it exists (one at a time; tests make one on the
// stack). Time stands still until advance().
class ManualClock {
public:
    ManualClock();
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    static ManualClock* current();

    std::chrono::milliseconds now() const { return now_; }
    // Moves time forward by `step`, firing each timer that falls due on the way in deadline order,
    // timers started by those timeouts included.
    void advance(std::chrono::milliseconds step);
    // How many timers wait on this clock.
    int pendingCount() const { return static_cast<int>(pending_.size()); }

private:
    friend class ClockTimer;
    struct Pending {
        std::chrono::milliseconds deadline;
        std::uint64_t ticket;
        QPointer<ClockTimer> timer;
    };
    std::uint64_t schedule(ClockTimer* timer, std::chrono::milliseconds delay);
    void cancel(std::uint64_t ticket);

    std::chrono::milliseconds now_{0};
    std::uint64_t nextTicket_ = 1;
    std::vector<Pending> pending_;
};

}  // namespace idealoom::platform
