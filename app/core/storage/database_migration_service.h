#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <functional>

#include "core/storage/relocation_errors.h"

namespace idealoom {

// Moves the data files (database with its journals, key header, settings) from one data folder
// to another. The copies are built in a staging folder inside the destination, checked (sizes,
// then the database opened with the active key and PRAGMA quick_check) and only then moved into
// place, the database last; so a destination that holds idealoom.db holds a whole, checked set,
// and the source is touched only after that. The plaintext backup and the temporary and rotation
// files of the encryption stay where they are. The program's connection must be closed meanwhile.
class DatabaseMigrationService {
public:
    DatabaseMigrationService() = delete;

    // The files a move carries, in this order, each only when it exists.
    static const QStringList& dataFiles();

    // Never throws: every failure is a result, logged once. `beforeCleanup` runs after the copies
    // are in place and before any source file is deleted (the caller stores the new folder there,
    // so that an interruption of the deletions leaves the program pointing at the complete copy);
    // when it throws, nothing is deleted and the move fails.
    static QCoro::Task<MigrationResult> migrateDatabase(QString destination, QString source,
                                                        std::function<void()> beforeCleanup = {});

    // At start, in the folder in use: ends a move that was interrupted after the folder became
    // the chosen one and before the source files were all deleted, deleting those still as they
    // were copied. Nothing happens without the record a move keeps there until it has finished.
    // Never throws.
    static QCoro::Task<void> finishInterruptedMove(QString folder);
};

}  // namespace idealoom
