#include "features/settings/settings_environment.h"

#include <QFileDialog>
#include <QStandardPaths>

#include "core/logging/logger.h"

namespace idealoom {

SettingsEnvironment defaultSettingsEnvironment() {
    SettingsEnvironment environment;
    environment.relocate = [](QWidget*, QString target, QString) -> QCoro::Task<std::optional<RelocationOutcome>> {
        logWarn(QStringLiteral("[settings] no relocation dialog is available; the data folder stays"));
        Q_UNUSED(target);
        co_return std::nullopt;
    };
    environment.chooseFolder = [](QWidget* parent, const QString& start) {
        return QFileDialog::getExistingDirectory(parent, QStringLiteral("Choose directory"), start);
    };
    environment.defaultDataFolder = [] {
        return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    };
    return environment;
}

const platform::Provider<SettingsEnvironmentHolder> settingsEnvironmentProvider{
    [] { return std::make_unique<SettingsEnvironmentHolder>(defaultSettingsEnvironment()); }};

}  // namespace idealoom
