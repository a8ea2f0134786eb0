/*
 * Connects the settings screen to the real relocation dialog, folder chooser and application-data
 * path, gathered as three functions in one value that the provider builds through
 * defaultSettingsEnvironment().
 */
#include "features/settings/settings_environment.h"

#include <QFileDialog>
#include <QStandardPaths>

#include "features/security/security.h"

namespace idealoom {

SettingsEnvironment defaultSettingsEnvironment() {
    SettingsEnvironment environment;
    environment.relocate = [](QWidget* from, QString target,
                              QString current) -> QCoro::Task<std::optional<RelocationOutcome>> {
        auto dialog = DatabaseMigrationDialog::open(from, std::move(target), std::move(current));
        const std::optional<DatabaseMigrationDialogResult> result = co_await dialog;
        // No result, or one that neither switched nor migrated, becomes none. Past this check,
        // switched being false can only mean that the data was moved.
        if (!result || (!result->switched && !result->migrated))
            co_return std::nullopt;
        co_return RelocationOutcome{result->switched};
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
