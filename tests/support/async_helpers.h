#pragma once

#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QString>
#include <QTest>
#include <QWidget>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "platform/async/signal_wait.h"

namespace idealoom::testing {

// A hand-opened door that asynchronous test work waits behind, so that tests decide the order in
// which work finishes instead of timing it.
class Gate : public QObject {
    Q_OBJECT
public:
    bool isOpen() const { return open_; }
    void open() {
        open_ = true;
        emit opened();
    }

signals:
    void opened();

private:
    bool open_ = false;
};

inline QCoro::Task<void> passThrough(Gate* gate) {
    if (!gate->isOpen())
        co_await platform::nextSignal(gate, &Gate::opened);
}

// Runs what is queued for the next turns of the event loop, deferred deletions included.
inline void drainEvents() {
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Turns the event loop until `done` holds (true) or `limitMs` have passed (false): loopback
// exchanges, queued calls and work on a worker finish on later turns. The limit only ends a test
// that would otherwise hang, and a busy machine may take most of it.
template <typename Predicate>
bool waitUntil(Predicate done, int limitMs = 10000) {
    return QTest::qWaitFor(std::move(done), limitMs);
}

// Turns the event loop, running deferred work each turn, until `screen()` gives a shown widget
// named `name` (true), at most 10 s: a screen that unlocking opens waits for the key derivation
// on a worker.
template <typename CurrentScreen>
bool waitForScreen(CurrentScreen screen, const char* name) {
    return waitUntil([&] {
        drainEvents();
        const QWidget* shown = screen();
        return shown && shown->objectName() == QLatin1String(name) && shown->isVisible();
    });
}

// A settled task: its value, or the text of what it threw.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::optional<QString> error;
};

template <typename T>
QCoro::Task<Outcome<T>> settle(QCoro::Task<T> task) {
    Outcome<T> outcome;
    try {
        outcome.value.emplace(co_await task);
    } catch (const std::exception& e) {
        outcome.error = QString::fromUtf8(e.what());
    } catch (...) {
        outcome.error = QStringLiteral("non-standard exception");
    }
    co_return outcome;
}

// A settled task without a value: only what it threw, if anything.
template <>
struct Outcome<void> {
    std::optional<QString> error;
};

inline QCoro::Task<Outcome<void>> settle(QCoro::Task<void> task) {
    Outcome<void> outcome;
    try {
        co_await task;
    } catch (const std::exception& e) {
        outcome.error = QString::fromUtf8(e.what());
    } catch (...) {
        outcome.error = QStringLiteral("non-standard exception");
    }
    co_return outcome;
}

// Waits (in a nested event loop) until the task has settled, whatever it threw.
template <typename T>
Outcome<T> waitForOutcome(QCoro::Task<T> task) {
    return QCoro::waitFor(settle(std::move(task)));
}

// QCoro::waitFor, but an exception thrown by the task reaches the test (QCoro 0.8's waitFor would
// wait forever instead).
template <typename T>
T awaitTask(QCoro::Task<T> task) {
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result = true;
            } else {
                result.emplace(co_await std::move(task));
            }
        } catch (...) {
            error = std::current_exception();
        }
    };
    QCoro::waitFor(run());
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

}  // namespace idealoom::testing
