#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "platform/state/subscription.h"

namespace idealoom::platform {

// keepAlive: the holder lives as long as its owner. autoDispose: the holder disposes itself when,
// at the end of an event-loop turn, nothing watches it (a watch dropped and renewed within one
// turn, as a rebuilding view does, keeps it).
enum class DisposePolicy { keepAlive, autoDispose };

// The untyped half of a state holder: the change signal, watcher counting and disposal. All use is
// on the interface thread.
class StateHolderBase : public QObject {
    Q_OBJECT
public:
    explicit StateHolderBase(DisposePolicy policy = DisposePolicy::keepAlive, QObject* parent = nullptr);
    ~StateHolderBase() override;

    DisposePolicy disposePolicy() const { return policy_; }
    int watcherCount() const { return static_cast<int>(watches_.size()); }
    bool isDisposed() const { return disposed_; }

    // Calls onChange after every change while the context lives (no context: while the
    // subscription lives). The context's destruction also ends the watch. An exception from
    // onChange goes to the uncaught-error handler and the other watchers are still told.
    Subscription watchChanges(QObject* context, std::function<void()> onChange);
    // A watch without a callback: holds an auto-dispose holder while someone awaits it.
    Subscription keepAlive() { return watchChanges(nullptr, {}); }

    // Hooks run once, in the order given, when the holder is disposed; on a disposed holder at once.
    void onDispose(std::function<void()> hook);
    // Runs the hooks and emits disposed(). Owners (families, scopes) dispose before they delete,
    // so hooks may still use the whole holder; deleting without disposing skips the hooks.
    void dispose();

signals:
    void changed();
    void disposed();

private:
    friend class Subscription;
    struct Watch {
        QMetaObject::Connection onChange;
        QMetaObject::Connection onContextGone;
    };

    void release(std::uint64_t watchId);
    bool hasWatch(std::uint64_t watchId) const { return watches_.contains(watchId); }
    void disposeWhenUnwatched();

    DisposePolicy policy_;
    bool disposed_ = false;
    bool disposeCheckPending_ = false;
    std::uint64_t lastWatchId_ = 0;
    std::unordered_map<std::uint64_t, Watch> watches_;
    std::vector<std::function<void()>> disposeHooks_;
};

}  // namespace idealoom::platform
