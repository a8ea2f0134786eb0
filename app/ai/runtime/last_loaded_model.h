#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "ai/models/ai_settings.h"
#include "platform/state/provider.h"
#include "platform/state/state_holder.h"

namespace idealoom {

// The local model the program used last, so that it can be freed at a switch or at quit. Kept in
// memory only: after a restart the program knows of no loaded model.
class LastLoadedModelNotifier : public platform::StateHolder<std::optional<StaleLoadedModel>> {
public:
    LastLoadedModelNotifier() : StateHolder(std::nullopt) {}

    // Remembers the settings' model (trimmed) when they name a local runtime, a model and a base
    // URL; otherwise forgets.
    void record(const AiSettings& settings);
    void clear() { set(std::nullopt); }
    // How many requests have recorded a model so far: a model unloaded at a switch and used
    // again since is in memory again, even when the record reads the same.
    std::uint64_t uses() const { return uses_; }

private:
    std::uint64_t uses_ = 0;
};

// The remembered model when the settings no longer use it (another provider, another model, case
// counting, or another endpoint), else none.
std::optional<StaleLoadedModel> loadedModelUnusedBy(const std::optional<StaleLoadedModel>& last,
                                                    const AiSettings& settings);

inline const platform::Provider<LastLoadedModelNotifier> lastLoadedModelProvider{
    [] { return std::make_unique<LastLoadedModelNotifier>(); }};

}  // namespace idealoom
