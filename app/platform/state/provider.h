#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <utility>

#include "platform/state/state_scope.h"

namespace idealoom::platform {

// A global declaration of a holder or family: the factory runs on first use in a scope, and the
// declaration's address is its identity there. Declare at namespace scope, e.g.
//   inline const Provider<StateHolder<int>> counterProvider{[] { return std::make_unique<StateHolder<int>>(0); }};
// and use counterProvider() (the program's scope) or counterProvider.in(scope).
template <typename O>
class Provider {
public:
    using Object = O;
    using Factory = std::function<std::unique_ptr<O>(StateScope&)>;

    // The factory may take the scope, to reach the declarations it builds on.
    explicit Provider(Factory factory) : factory_(std::move(factory)) {}
    template <typename F>
        requires std::is_invocable_r_v<std::unique_ptr<O>, F>
    explicit Provider(F factory) : factory_([factory = std::move(factory)](StateScope&) { return factory(); }) {}
    // A plain value made as O{} (a test's override, a running job's record), so that a reset
    // brings it back to that: `const Provider<std::optional<int>> limitOverride;`.
    Provider() requires std::default_initializable<O>
        : factory_([](StateScope&) { return std::make_unique<O>(); }) {}

    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    O& operator()() const { return StateScope::global().get(*this); }
    O& in(StateScope& scope) const { return scope.get(*this); }

    std::unique_ptr<O> create(StateScope& scope) const { return factory_(scope); }

private:
    Factory factory_;
};

}  // namespace idealoom::platform
