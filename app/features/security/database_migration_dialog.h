#pragma once

#include <QMetaType>
#include <QString>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/storage/relocation_errors.h"

class QLabel;
class QPushButton;

namespace idealoom {

// What the relocation dialog answers when the user closes it after a success.
struct DatabaseMigrationDialogResult {
    // The target already held a database, which is now in use; nothing was copied.
    bool switched = false;
    // The data files were moved to the target, which is now in use.
    bool migrated = false;
};

// The text the dialog shows for a failed move; none is "Unknown error".
QString migrationErrorText(const DatabaseMigrationException* error);

// Moves the data files to another folder, or switches to a database the folder already holds,
// with the database connection closed around it. Initial → migrating → success or error; error
// → migrating again on Retry. Shown modally and not dismissible by a click beside it.
class DatabaseMigrationDialog : public QWidget {
    Q_OBJECT
public:
    enum class State { initial, migrating, error, success };

    DatabaseMigrationDialog(QString targetFolder, QString currentFolder, QWidget* parent = nullptr);

    // Opens the dialog over `from`'s window; the result after Close following a success, none
    // after Cancel. `currentFolder` is the folder in use (the stored choice, else the default).
    static QCoro::Task<std::optional<DatabaseMigrationDialogResult>> open(QWidget* from, QString targetFolder,
                                                                         QString currentFolder);

    State state() const { return state_; }
    const QString& targetFolder() const { return target_; }

    // "Migrate" and "Retry".
    QCoro::Task<void> migrate();

signals:
    void stateChanged(DatabaseMigrationDialog::State state);

private:
    void enter(State state);
    void closeWith(std::optional<DatabaseMigrationDialogResult> result);

    QString target_;
    QString current_;
    State state_ = State::initial;
    MigrationResult result_;
    QLabel* title_ = nullptr;
};

}  // namespace idealoom

Q_DECLARE_METATYPE(idealoom::DatabaseMigrationDialogResult)
