#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "platform/state/provider.h"
#include "platform/state/state_holder.h"

class QWidget;

namespace idealoom {

// What a relocation that succeeded did: switched to a database the target already held, or moved
// the data files there.
struct RelocationOutcome {
    bool switched = false;
};

// What the settings screen asks of the world outside the program's state: the relocation dialog,
// the system's folder chooser and where the data lives when no folder is chosen. Tests replace it.
struct SettingsEnvironment {
    // Opens the relocation dialog over `from` (not closed by a click beside it); the outcome of a
    // relocation that succeeded, none when it failed or the user closed it before.
    std::function<QCoro::Task<std::optional<RelocationOutcome>>(QWidget* from, QString target, QString current)> relocate;
    // The chosen folder, or empty when the user cancelled.
    std::function<QString(QWidget* parent, const QString& start)> chooseFolder;
    // The per-user application-data folder, used while no data folder is chosen.
    std::function<QString()> defaultDataFolder;
};

SettingsEnvironment defaultSettingsEnvironment();

using SettingsEnvironmentHolder = platform::StateHolder<SettingsEnvironment>;
extern const platform::Provider<SettingsEnvironmentHolder> settingsEnvironmentProvider;

}  // namespace idealoom
