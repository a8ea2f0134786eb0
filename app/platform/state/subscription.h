#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>

namespace idealoom::platform {

class StateHolderBase;

// One watch of a state holder, ended when this is destroyed or reset (move-only RAII). Safe to
// outlive the holder: it then does nothing.
class Subscription {
public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

    // Ends the watch now.
    void reset();
    // False once reset, moved from, or ended by the holder's or the context's destruction.
    bool isActive() const;

private:
    friend class StateHolderBase;
    Subscription(StateHolderBase* holder, std::uint64_t watchId);

    QPointer<QObject> holder_;
    std::uint64_t watchId_ = 0;
};

}  // namespace idealoom::platform
