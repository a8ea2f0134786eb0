#pragma once

#include <gtest/gtest.h>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "platform/async/detached.h"
#include "platform/net/http_client.h"
#include "support/async_helpers.h"

namespace idealoom::platform::net_testing {

using namespace std::chrono_literals;

// Every item of a stream, in order.
inline QCoro::Task<QList<QByteArray>> collect(QCoro::AsyncGenerator<QByteArray> items) {
    QList<QByteArray> all;
    auto it = co_await items.begin();
    while (it != items.end()) {
        all.append(*it);
        co_await ++it;
    }
    co_return all;
}

// The body of an opened stream, joined.
inline QCoro::Task<QByteArray> joinedBody(HttpClient client, HttpRequest request) {
    HttpStream stream = co_await client.open(std::move(request));
    QByteArray body;
    for (const auto& chunk : co_await collect(std::move(stream.body)))
        body += chunk;
    co_return body;
}

// What a task ended with: its value, or the HTTP failure it threw (any other exception fails the test).
template <typename T>
struct HttpOutcome {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::optional<HttpFailure> failure;
};

template <typename T>
HttpOutcome<T> outcomeOf(QCoro::Task<T> task) {
    HttpOutcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            testing::awaitTask(std::move(task));
            outcome.value.emplace(true);
        } else {
            outcome.value.emplace(testing::awaitTask(std::move(task)));
        }
    } catch (const HttpFailure& failure) {
        outcome.failure.emplace(failure);
    }
    return outcome;
}

// The HTTP failure a task ends with; a task that succeeds fails the test and gives an unknown failure.
template <typename T>
HttpFailure failureOf(QCoro::Task<T> task) {
    auto outcome = outcomeOf(std::move(task));
    if (!outcome.failure) {
        ADD_FAILURE() << "the exchange succeeded";
        return HttpFailure(HttpFailureKind::unknown, QStringLiteral("no failure"));
    }
    return *outcome.failure;
}

// What a task ended with, when it ends within `limit`; none when it is still running then, or when
// `giveUp` says so first (it goes on, unwatched, until whatever it waits for gives way).
template <typename T>
std::optional<HttpOutcome<T>> outcomeWithin(QCoro::Task<T> task, std::chrono::milliseconds limit,
                                            const std::function<bool()>& giveUp = {}) {
    auto settled = std::make_shared<std::optional<HttpOutcome<T>>>();
    auto run = [](QCoro::Task<T> watched,
                  std::shared_ptr<std::optional<HttpOutcome<T>>> into) -> QCoro::Task<void> {
        HttpOutcome<T> outcome;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(watched);
                outcome.value.emplace(true);
            } else {
                outcome.value.emplace(co_await std::move(watched));
            }
        } catch (const HttpFailure& failure) {
            outcome.failure.emplace(failure);
        }
        *into = std::move(outcome);
    };
    platform::spawnDetached(run(std::move(task), settled));
    static_cast<void>(
        QTest::qWaitFor([&] { return settled->has_value() || (giveUp && giveUp()); }, int(limit.count())));
    if (!settled->has_value())
        return std::nullopt;
    return std::move(*settled);
}

// This process trusts `certificate`, through Qt's default TLS configuration, while it lives.
class TrustedCertificate {
public:
    explicit TrustedCertificate(const QSslCertificate& certificate)
        : saved_(QSslConfiguration::defaultConfiguration()) {
        QSslConfiguration trusting = saved_;
        trusting.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ~TrustedCertificate() { QSslConfiguration::setDefaultConfiguration(saved_); }
    TrustedCertificate(const TrustedCertificate&) = delete;
    TrustedCertificate& operator=(const TrustedCertificate&) = delete;

private:
    QSslConfiguration saved_;
};

inline HttpBudgets budgets(std::optional<std::chrono::milliseconds> connect, std::optional<std::chrono::milliseconds> send,
                           std::optional<std::chrono::milliseconds> receive,
                           std::optional<std::chrono::milliseconds> total = std::nullopt) {
    HttpBudgets b;
    b.connect = connect;
    b.send = send;
    b.receive = receive;
    b.total = total;
    return b;
}

}  // namespace idealoom::platform::net_testing
