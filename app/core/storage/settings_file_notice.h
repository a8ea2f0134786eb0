#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "platform/state/provider.h"
#include "platform/state/state_holder.h"

namespace idealoom {

// What the settings store has to tell the user (an unreadable settings.enc was moved aside so that
// settings can be saved again), until the root view has shown it and taken it back.
using SettingsFileNotice = platform::StateHolder<std::optional<QString>>;

inline const platform::Provider<SettingsFileNotice> settingsFileNoticeProvider{
    [] { return std::make_unique<SettingsFileNotice>(std::nullopt); }};

}  // namespace idealoom
