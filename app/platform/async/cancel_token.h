#pragma once

#include <QMetaObject>
#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>

#include "platform/async/generation.h"

class QObject;

namespace idealoom::platform {

// Thrown by work that stops because its token was cancelled; carries the token's reason.
class CancelledError : public std::runtime_error {
public:
    explicit CancelledError(QString reason);
    const QString& reason() const { return reason_; }

private:
    QString reason_;
};

class CancelTokenState;

// A handle on shared cancellation state: every copy sees the same cancel. The first reason wins;
// later cancels change nothing. Interface thread only.
class CancelToken {
public:
    CancelToken();

    void cancel(const QString& reason);
    bool isCancelled() const;
    // Empty until cancelled.
    QString reason() const;
    void throwIfCancelled() const;

    // Calls back once with the reason when the token is cancelled, while the context lives (no
    // context: as long as the token's state lives). On a token already cancelled the callback runs
    // at once and the returned connection is empty.
    QMetaObject::Connection onCancelled(QObject* context, std::function<void(const QString&)> callback) const;

private:
    std::shared_ptr<CancelTokenState> state_;
};

}  // namespace idealoom::platform
