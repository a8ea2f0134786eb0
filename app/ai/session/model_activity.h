#pragma once

#include <QDateTime>
#include <QString>
#include <map>
#include <optional>
#include <qcoro/qcorotask.h>

#include "platform/state/provider.h"
#include "platform/state/state_holder.h"

namespace idealoom {

enum class ModelActivityKind { loading, unloading, offloaded };

// What a local model is doing now: loading, unloading, or answering partly on the processor.
struct ModelActivity {
    ModelActivityKind kind;
    QString modelName;
    QDateTime startedAt;

    QString title() const;
};

// The activity shown now: the most recently begun of those still running, or none.
class ModelActivityNotifier : public platform::StateHolder<std::optional<ModelActivity>> {
public:
    ModelActivityNotifier() : StateHolder(std::nullopt) {}

    int begin(ModelActivity activity);
    // An unknown or already ended ticket changes nothing.
    void end(int ticket);

    // Runs `action` as an activity that ends in every case; a failure passes on to the caller.
    template <typename T>
    QCoro::Task<T> track(ModelActivityKind kind, QCoro::Task<T> action, QString modelName) {
        const int ticket = begin({kind, std::move(modelName), QDateTime::currentDateTime()});
        struct Ender {
            ModelActivityNotifier* self;
            int ticket;
            ~Ender() { self->end(ticket); }
        } ender{this, ticket};
        co_return co_await std::move(action);
    }
    QCoro::Task<void> track(ModelActivityKind kind, QCoro::Task<void> action, QString modelName);

private:
    std::map<int, ModelActivity> running_;
    int nextTicket_ = 0;
};

// Set once, at the first close request; nothing sets it back.
class AppShutdownNotifier : public platform::StateHolder<bool> {
public:
    AppShutdownNotifier() : StateHolder(false) {}
    void begin() { set(true); }
};

inline const platform::Provider<ModelActivityNotifier> modelActivityProvider{
    [] { return std::make_unique<ModelActivityNotifier>(); }};
inline const platform::Provider<AppShutdownNotifier> appShutdownProvider{
    [] { return std::make_unique<AppShutdownNotifier>(); }};

}  // namespace idealoom
