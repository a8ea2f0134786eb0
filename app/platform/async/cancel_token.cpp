/*
 * Keeps one shared state object behind the copies of a token and turns the first cancel into a
 * signal. Cancelling records the flag and reason, then emits; callbacks run during that emission,
 * or straight away when registered on a token already cancelled. Work without a callback polls the
 * flag or lets throwIfCancelled() raise the error.
 */
#include "platform/async/cancel_token.h"

#include <QObject>

#include "platform/async/detached.h"

namespace idealoom::platform {

class CancelTokenState : public QObject {
    Q_OBJECT
public:
    bool cancelled = false;
    QString reason;

signals:
    void wasCancelled(const QString& reason);
};

CancelToken::CancelToken() : state_(std::make_shared<CancelTokenState>()) {}

void CancelToken::cancel(const QString& reason) {
    if (state_->cancelled)
        return;
    // Set before the signal, so a callback that cancels again returns early and one that asks sees
    // the reason.
    state_->cancelled = true;
    state_->reason = reason;
    // A callback may drop the last other copy of this token; keep the state alive through the emission.
    const auto keep = state_;
    emit keep->wasCancelled(reason);
}

bool CancelToken::isCancelled() const { return state_->cancelled; }

QString CancelToken::reason() const { return state_->reason; }

void CancelToken::throwIfCancelled() const {
    if (state_->cancelled)
        throw CancelledError(state_->reason);
}

QMetaObject::Connection CancelToken::onCancelled(QObject* context,
                                                 std::function<void(const QString&)> callback) const {
    // The catch keeps an exception from unwinding through Qt's signal emission.
    auto guarded = [callback = std::move(callback)](const QString& reason) {
        try {
            callback(reason);
        } catch (...) {
            reportUncaughtError(std::current_exception());
        }
    };
    if (state_->cancelled) {
        guarded(state_->reason);
        return {};
    }
    QObject* receiver = context ? context : state_.get();
    return QObject::connect(state_.get(), &CancelTokenState::wasCancelled, receiver, std::move(guarded),
                            Qt::SingleShotConnection);
}

}  // namespace idealoom::platform

#include "cancel_token.moc"
