#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/state/state_holder_base.h"

namespace idealoom::platform {

// Owns the objects (holders, families) behind global declarations, made on first use. The
// program uses global(); a test resets it, or overrides a declaration with a fake, so that every
// test starts from fresh state. Interface thread only.
class StateScope {
public:
    StateScope() = default;
    StateScope(const StateScope&) = delete;
    StateScope& operator=(const StateScope&) = delete;
    ~StateScope();

    // The program's scope. Reset it before the application object goes, so that dispose hooks
    // still find Qt alive.
    static StateScope& global();

    template <typename P>
    typename P::Object& get(const P& declaration) {
        if (void* found = find(&declaration))
            return *static_cast<typename P::Object*>(found);
        auto object = declaration.create(*this);
        if (!object)
            throw std::logic_error("state declaration made no object");
        auto& made = *object;
        insert(&declaration, own(std::move(object)));
        return made;
    }

    // Makes the declaration answer with this object from now on (an existing one is dropped).
    template <typename P>
    void overrideWith(const P& declaration, std::unique_ptr<typename P::Object> object) {
        if (!object)
            throw std::invalid_argument("state override without an object");
        erase(&declaration);
        insert(&declaration, own(std::move(object)));
    }

    // Disposes and deletes the declaration's object, if any; the next use makes a fresh one.
    template <typename P>
    void forget(const P& declaration) {
        erase(&declaration);
    }

    template <typename P>
    bool contains(const P& declaration) const {
        return find(&declaration) != nullptr;
    }
    std::size_t size() const { return objects_.size(); }

    // Disposes and deletes everything, newest first; the next use makes fresh objects.
    void reset();

private:
    template <typename O>
    static std::shared_ptr<void> own(std::unique_ptr<O> object) {
        return std::shared_ptr<void>(object.release(), [](void* raw) {
            auto* typed = static_cast<O*>(raw);
            if constexpr (std::is_base_of_v<StateHolderBase, O>)
                typed->dispose();
            delete typed;
        });
    }

    void* find(const void* key) const;
    void insert(const void* key, std::shared_ptr<void> object);
    void erase(const void* key);

    std::unordered_map<const void*, std::shared_ptr<void>> objects_;
    std::vector<const void*> order_;
};

}  // namespace idealoom::platform
