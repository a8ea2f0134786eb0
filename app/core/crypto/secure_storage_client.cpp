/*
 * Lets coroutines await a secure storage plug-in that answers through callbacks. Each operation
 * makes a Delivery, hands it to the callback and waits in awaitOutcome() on its future; the
 * callback fills the shared Outcome and finishes the promise. An unregistered storage, a failed
 * answer and no answer all surface as SecureStorageError.
 */
#include "core/crypto/secure_storage_client.h"

#include <qcoro/qcorofuture.h>
#include <QFuture>
#include <QPromise>
#include <memory>

#include "platform/plugins/plugin_registry.h"

namespace idealoom {
namespace {

platform::SecureStorage& storage() {
    auto* registry = platform::PluginRegistry::current();
    if (!registry || !registry->secureStorage())
        throw SecureStorageError("no secure storage registered");
    return *registry->secureStorage();
}

// The plug-in answers through a callback, possibly before the call returns. The callback alone
// owns the promise, so a plug-in that drops the callback unanswered finishes the wait as well.
template <typename T>
struct Outcome {
    bool answered = false;
    bool ok = false;
    T value{};
};

template <typename T>
struct Delivery {
    QPromise<void> promise;
    // Shared with the waiter, which may read it after the callback and its Delivery are gone.
    std::shared_ptr<Outcome<T>> outcome = std::make_shared<Outcome<T>>();

    Delivery() { promise.start(); }
    void deliver(bool success, T result = {}) {
        outcome->answered = true;
        outcome->ok = success;
        outcome->value = std::move(result);
        // Finishing comes last: it lets the waiter resume and read the fields set above.
        promise.finish();
    }
};

template <typename T>
QCoro::Task<T> awaitOutcome(QFuture<void> done, std::shared_ptr<Outcome<T>> outcome, const char* failure) {
    co_await done;
    // Dropping the callback destroys the promise, which finishes the future with `answered` still
    // false.
    if (!outcome->answered)
        throw SecureStorageError("secure storage did not answer");
    if (!outcome->ok)
        throw SecureStorageError(failure);
    co_return std::move(outcome->value);
}

}  // namespace

QCoro::Task<std::optional<QString>> SecureStorageClient::read(QString key) {
    auto delivery = std::make_shared<Delivery<std::optional<QString>>>();
    // The future and the outcome are taken before the capture below moves `delivery` out and
    // leaves it null.
    auto done = delivery->promise.future();
    auto outcome = delivery->outcome;
    storage().read(key, [delivery = std::move(delivery)](bool ok, std::optional<QString> value) {
        delivery->deliver(ok, std::move(value));
    });
    // A successful answer without a value is returned as nullopt, not thrown.
    co_return co_await awaitOutcome(done, outcome, "secure storage read failed");
}

QCoro::Task<void> SecureStorageClient::write(QString key, QString value) {
    // The bool only fills the value slot of Outcome; success travels in `ok`.
    auto delivery = std::make_shared<Delivery<bool>>();
    auto done = delivery->promise.future();
    auto outcome = delivery->outcome;
    storage().write(key, value, [delivery = std::move(delivery)](bool ok) { delivery->deliver(ok); });
    co_await awaitOutcome(done, outcome, "secure storage write failed");
}

QCoro::Task<void> SecureStorageClient::remove(QString key) {
    auto delivery = std::make_shared<Delivery<bool>>();
    auto done = delivery->promise.future();
    auto outcome = delivery->outcome;
    storage().remove(key, [delivery = std::move(delivery)](bool ok) { delivery->deliver(ok); });
    co_await awaitOutcome(done, outcome, "secure storage delete failed");
}

}  // namespace idealoom
