#pragma once

#include <QMetaType>
#include <QString>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/storage/relocation_errors.h"
#include "platform/async/guarded_task.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace idealoom {

namespace platform {
class StateScope;
}

// What the relocation dialog answers when the user closes it after a success.
struct DatabaseMigrationDialogResult {
    // The target already held a database, which is now in use; nothing was copied.
    bool switched = false;
    // The data files were moved to the target, which is now in use.
    bool migrated = false;
};

// The text the dialog shows for a failed move (sizes as formatByteSize gives them); none is
// "Unknown error".
QString migrationErrorText(const DatabaseMigrationException* error);

// Moves the data files to another folder, or switches to a database the folder already holds,
// with the database connection closed around it. Initial → migrating → success or error; error
// → migrating again on Retry. Shown modally; a click beside it does not close it, and while it
// migrates nothing does.
class DatabaseMigrationDialog : public QWidget {
    Q_OBJECT
public:
    enum class State { initial, migrating, error, success };

    // Drives the program's database, data-folder choice and encryption session.
    DatabaseMigrationDialog(QString targetFolder, QString currentFolder, QWidget* parent = nullptr);
    // Drives those of `scope` (tests give their own).
    DatabaseMigrationDialog(platform::StateScope& scope, QString targetFolder, QString currentFolder,
                            QWidget* parent = nullptr);

    // Opens the dialog over `from`'s window; the result after Close following a success, none
    // after Cancel. `currentFolder` is the folder in use (the stored choice, else the default).
    static QCoro::Task<std::optional<DatabaseMigrationDialogResult>> open(QWidget* from, QString targetFolder,
                                                                         QString currentFolder);
    static QCoro::Task<std::optional<DatabaseMigrationDialogResult>> open(platform::StateScope& scope, QWidget* from,
                                                                         QString targetFolder, QString currentFolder);

    State state() const { return state_; }
    const QString& targetFolder() const { return target_; }
    // The error of the last failed move (error state), or none.
    const DatabaseMigrationException* error() const { return result_.error.get(); }

    // "Migrate" and "Retry": closes the connection, moves, then reopens or decides again.
    platform::GuardedTask<void> migrate();

private:
    void build();
    void enter(State state);
    void closeWith(std::optional<DatabaseMigrationDialogResult> result);

    platform::StateScope& scope_;
    QString target_;
    QString current_;
    State state_ = State::initial;
    MigrationResult result_;
    QLabel* title_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QLabel* errorText_ = nullptr;
    QLabel* successText_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* migrate_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace idealoom

Q_DECLARE_METATYPE(idealoom::DatabaseMigrationDialogResult)
