#include "core/storage/data_settings_notifier.h"

#include <QPointer>
#include <QSettings>

#include "core/storage/database_migration_service.h"

namespace idealoom {
namespace {

const QString kPreference = QStringLiteral("data_dir");

}  // namespace

DataSettingsNotifier::DataSettingsNotifier(QObject* parent)
    : StateHolder<QString>(QString(), platform::DisposePolicy::keepAlive, parent) {
    load();
}

void DataSettingsNotifier::load() {
    set(QSettings().value(kPreference).toString());
}

void DataSettingsNotifier::save(const QString& path) {
    QSettings settings;
    // A store that cannot be written (no organisation name, an unreadable file) must refuse before
    // anything changes: every path lookup in this process would see the new value at once.
    if (settings.status() != QSettings::NoError || !settings.isWritable())
        throw DataSettingsError("The data folder choice could not be stored");
    const QVariant previous = settings.value(kPreference);
    if (path.isEmpty())
        settings.remove(kPreference);
    else
        settings.setValue(kPreference, path);
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        // Not on disk: take the value back out of the store's shared in-memory copy as well.
        if (previous.isValid())
            settings.setValue(kPreference, previous);
        else
            settings.remove(kPreference);
        throw DataSettingsError("The data folder choice could not be stored");
    }
    set(path);
}

QCoro::Task<MigrationResult> DataSettingsNotifier::migrateAndUpdatePath(QString destination, QString current) {
    const QString source = current.isEmpty() ? value() : current;
    if (source.isEmpty())
        co_return MigrationResult::failed(
            std::make_shared<DatabaseMigrationException>(QStringLiteral("No current data directory set")));
    // The choice is stored before the source files go, so an interruption then still finds the data.
    QPointer<DataSettingsNotifier> guard(this);
    auto store = [guard, destination] {
        if (!guard)
            throw DataSettingsError("The data folder setting is gone");
        guard->save(destination);
    };
    MigrationResult result = co_await DatabaseMigrationService::migrateDatabase(destination, source, store);
    if (!result.success || !result.switched)
        co_return result;
    try {
        store();
    } catch (const std::exception& error) {
        result = MigrationResult::failed(std::make_shared<DatabaseMigrationException>(QString::fromUtf8(error.what())));
    }
    co_return result;
}

}  // namespace idealoom
