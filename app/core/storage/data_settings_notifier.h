#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <stdexcept>

#include "core/storage/relocation_errors.h"
#include "platform/state/provider.h"
#include "platform/state/state_holder.h"

namespace idealoom {

// The preference store refused to keep the data-folder choice.
class DataSettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The chosen data folder: a path, or the empty text for the default application-support folder.
// Kept as the preference "data_dir", which every path lookup reads anew; changing it does not move
// the open database connection, which the caller drops.
class DataSettingsNotifier : public platform::StateHolder<QString> {
    Q_OBJECT
public:
    explicit DataSettingsNotifier(QObject* parent = nullptr);

    // Throws DataSettingsError when the preference cannot be stored; the state then stays.
    void save(const QString& path);
    void reset() { save(QString()); }

    // Moves the data files from `current` (empty: the chosen folder) to `destination` and, once the
    // copies are in place, makes `destination` the chosen folder. Never throws.
    QCoro::Task<MigrationResult> migrateAndUpdatePath(QString destination, QString current = {});

private:
    void load();
};

inline const platform::Provider<DataSettingsNotifier> dataSettingsProvider{
    [] { return std::make_unique<DataSettingsNotifier>(); }};

}  // namespace idealoom
