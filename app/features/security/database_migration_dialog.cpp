/*
 * Moves the data files to another folder behind a modal dialog that works as a small state
 * machine. Building creates the stacked pages and the buttons once; entering a state picks the
 * page, the texts, the visible buttons and the focus. Migrate and Retry start the same coroutine,
 * which hands the work to a free function that closes the database, moves, and then either
 * restarts the session or invalidates the database holder. The outcome is stored before the next
 * state is entered, since the texts and the answer given on Close are read from it.
 */
#include "features/security/database_migration_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/fs/atomic_file_write.h"
#include "core/storage/app_database.h"
#include "core/storage/data_settings_notifier.h"
#include "core/storage/database_holder.h"
#include "features/security/encryption_session.h"
#include "platform/async/detached.h"
#include "platform/async/guarded_task.h"
#include "platform/state/state_scope.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/icon_font.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/overlay_host.h"

namespace idealoom {
namespace {

constexpr char16_t kCheckCircleGlyph = 0xe86c;
// The error box keeps its light red in both themes, so its dark red letters always read.
const QString kErrorBoxStyle = QStringLiteral(
    "QFrame#migration_error_box { background-color: #FFEBEE; border: 1px solid #E53935; border-radius: 8px; }"
    "QFrame#migration_error_box QLabel { color: #B71C1C; }");
const QString kSuccessGreen = QStringLiteral("#2E7D32");

// The move and the new start in the folder now in use: both happen also when the dialog goes
// meanwhile (the window closing, the session's new start taking the screens away).
QCoro::Task<MigrationResult> relocateDataFiles(platform::StateScope& scope, QString target, QString current) {
    // Works through the scope and its own copies of the paths alone, touching no dialog member,
    // which is what lets it run on after the dialog is gone.
    DatabaseHolder& database = databaseProvider.in(scope);
    // Closed, and held closed, for the whole move: a use meanwhile fails instead of opening the
    // database again in either folder.
    if (database.holdsDatabase())
        co_await database.database()->close();
    auto moving = dataSettingsProvider.in(scope).migrateAndUpdatePath(std::move(target), std::move(current));
    MigrationResult result = co_await moving;
    // Only a switch to a database already in the target makes the session decide its start-up
    // again. A plain move and a failure both take the other branch: the holder is invalidated and
    // the session is not reloaded.
    if (result.success && result.switched)
        co_await encryptionSessionProvider.in(scope).reload();
    else
        database.invalidate();
    co_return result;
}

// Plain text is forced because paths and error messages go through here: a folder named "<b>maps"
// shows as written instead of being read as markup.
QLabel* wrapped(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

// The code picks the case and the dynamic type only adds detail: a plain exception carrying the
// disk-full code gets the general sentence, a DiskFullException the two sizes. The unknown code
// leaves the switch and gets the exception's own message.
QString migrationErrorText(const DatabaseMigrationException* error) {
    if (!error)
        return QStringLiteral("Unknown error");
    switch (error->code()) {
    case MigrationErrorCode::diskFull:
        if (const auto* full = dynamic_cast<const DiskFullException*>(error))
            return QStringLiteral("Not enough disk space. Required: ") + formatByteSize(full->required()) +
                   QStringLiteral(", Available: ") + formatByteSize(full->available());
        return QStringLiteral("Insufficient disk space at destination");
    case MigrationErrorCode::permissionDenied:
        if (const auto* denied = dynamic_cast<const PermissionDeniedException*>(error))
            return QStringLiteral("Permission denied: Cannot access ") + denied->path();
        return QStringLiteral("Permission denied. Check directory access rights.");
    case MigrationErrorCode::sourceDatabaseLocked:
        return QStringLiteral("Database is currently in use. Please close the app and try again.");
    case MigrationErrorCode::destinationExists:
        return QStringLiteral("Database already exists at destination.");
    case MigrationErrorCode::databaseCorruption:
        if (const auto* corrupt = dynamic_cast<const DatabaseCorruptionDetected*>(error))
            return QStringLiteral("File size mismatch after copy. Source: ") + formatByteSize(corrupt->sourceSize()) +
                   QStringLiteral(", Copied: ") + formatByteSize(corrupt->copiedSize());
        return QStringLiteral("Database may be corrupted after copy. Migration aborted.");
    case MigrationErrorCode::networkPathUnavailable:
        return QStringLiteral("Network path is unavailable. Check your connection.");
    case MigrationErrorCode::unknown:
        break;
    }
    return error->message();
}

DatabaseMigrationDialog::DatabaseMigrationDialog(QString targetFolder, QString currentFolder, QWidget* parent)
    : DatabaseMigrationDialog(platform::StateScope::global(), std::move(targetFolder), std::move(currentFolder),
                              parent) {}

// The scope is kept by reference and must outlive the dialog. Building comes before entering the
// first state, because enter() writes to the labels and buttons that build() creates.
DatabaseMigrationDialog::DatabaseMigrationDialog(platform::StateScope& scope, QString targetFolder,
                                                 QString currentFolder, QWidget* parent)
    : QWidget(parent), scope_(scope), target_(std::move(targetFolder)), current_(std::move(currentFolder)) {
    setObjectName(QStringLiteral("migration_dialog"));
    build();
    enter(State::initial);
}

// The pages must be added in the order initial, migrating, error, success: enter() selects them by
// the fixed indexes 0 to 3, so a page put in between would shift the later ones.
void DatabaseMigrationDialog::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("migration_title"));
    title_->setProperty("textStyle", QStringLiteral("title"));
    column->addWidget(title_);

    pages_ = new QStackedWidget(this);
    auto* initial = new QWidget(pages_);
    auto* initialColumn = new QVBoxLayout(initial);
    initialColumn->setContentsMargins(0, 0, 0, 0);
    initialColumn->setSpacing(6);
    initialColumn->addWidget(wrapped(QStringLiteral("Move database to:"), initial));
    // This label's text is replaced below by one with a zero-width space after each slash, so
    // "/data/maps" may wrap after either slash. The change is made on a copy; target_ keeps the
    // real path that the move uses.
    auto* target = wrapped(target_, initial);
    target->setObjectName(QStringLiteral("migration_target"));
    target->setProperty("textStyle", QStringLiteral("label"));
    target->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long path breaks anywhere rather than widening the dialog.
    target->setText(QString(target_).replace(QLatin1Char('/'), QStringLiteral("/\u200b")));
    initialColumn->addWidget(target);
    initialColumn->addStretch(1);
    pages_->addWidget(initial);

    auto* migrating = new QWidget(pages_);
    migrating->setObjectName(QStringLiteral("migration_progress"));
    auto* migratingRow = new QHBoxLayout(migrating);
    migratingRow->setContentsMargins(0, 0, 0, 0);
    migratingRow->setSpacing(16);
    migratingRow->addWidget(new platform::BusyIndicator(migrating, 24), 0, Qt::AlignVCenter);
    migratingRow->addWidget(wrapped(QStringLiteral("Migrating database..."), migrating), 1);
    pages_->addWidget(migrating);

    auto* failed = new QFrame(pages_);
    // The style sheet selects the frame by this name, so renaming it here alone would lose the
    // box's colours.
    failed->setObjectName(QStringLiteral("migration_error_box"));
    failed->setStyleSheet(kErrorBoxStyle);
    auto* failedColumn = new QVBoxLayout(failed);
    failedColumn->setContentsMargins(12, 12, 12, 12);
    errorText_ = wrapped(QString(), failed);
    errorText_->setObjectName(QStringLiteral("migration_error_text"));
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    failedColumn->addWidget(errorText_);
    pages_->addWidget(failed);

    auto* succeeded = new QWidget(pages_);
    auto* succeededRow = new QHBoxLayout(succeeded);
    succeededRow->setContentsMargins(0, 0, 0, 0);
    succeededRow->setSpacing(12);
    auto* check = new QLabel(QString(QChar(kCheckCircleGlyph)), succeeded);
    check->setObjectName(QStringLiteral("migration_success_icon"));
    check->setFont(platform::iconFont(32));
    check->setStyleSheet(QStringLiteral("color: ") + kSuccessGreen + QLatin1Char(';'));
    succeededRow->addWidget(check, 0, Qt::AlignVCenter);
    successText_ = wrapped(QString(), succeeded);
    successText_->setObjectName(QStringLiteral("migration_success_text"));
    succeededRow->addWidget(successText_, 1, Qt::AlignVCenter);
    pages_->addWidget(succeeded);
    column->addWidget(pages_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    // The buttons share one row for the dialog's whole life, and the order of creation is their
    // order in it. Hidden ones take no room, so the initial state shows Cancel, Migrate and the
    // error state Retry, Cancel.
    auto button = [this, buttons](const QString& text, const char* name, const char* variant) {
        auto* made = new QPushButton(text, this);
        made->setObjectName(QString::fromLatin1(name));
        made->setProperty("variant", QString::fromLatin1(variant));
        made->setAutoDefault(true);
        buttons->addWidget(made);
        return made;
    };
    // In the error state Retry comes first, as the one thing worth doing.
    retry_ = button(QStringLiteral("Retry"), "migration_retry", "filled");
    cancel_ = button(QStringLiteral("Cancel"), "migration_cancel", "text");
    migrate_ = button(QStringLiteral("Migrate"), "migration_migrate", "filled");
    close_ = button(QStringLiteral("Close"), "migration_close", "text");
    column->addLayout(buttons);

    // No result means cancelled. The button is hidden while files move, so it cannot interrupt a
    // running migration.
    connect(cancel_, &QPushButton::clicked, this, [this] { closeWith(std::nullopt); });
    connect(migrate_, &QPushButton::clicked, this, [this] { platform::spawnDetached(migrate()); });
    connect(retry_, &QPushButton::clicked, this, [this] { platform::spawnDetached(migrate()); });
    // Close shows only after a success, so exactly one flag is set: a switch gives {true, false},
    // a moved database {false, true}.
    connect(close_, &QPushButton::clicked, this, [this] {
        closeWith(DatabaseMigrationDialogResult{result_.switched, !result_.switched});
    });
}

QCoro::Task<std::optional<DatabaseMigrationDialogResult>> DatabaseMigrationDialog::open(QWidget* from,
                                                                                        QString targetFolder,
                                                                                        QString currentFolder) {
    return open(platform::StateScope::global(), from, std::move(targetFolder), std::move(currentFolder));
}

QCoro::Task<std::optional<DatabaseMigrationDialogResult>> DatabaseMigrationDialog::open(platform::StateScope& scope,
                                                                                        QWidget* from,
                                                                                        QString targetFolder,
                                                                                        QString currentFolder) {
    auto* dialog = new DatabaseMigrationDialog(scope, std::move(targetFolder), std::move(currentFolder));
    platform::DialogOptions options;
    options.dismissible = false;
    options.objectName = QStringLiteral("migration_dialog_panel");
    options.minimumSize = {400, 0};
    // The constructor entered the initial state while the dialog was still hidden, so enter()
    // skipped the focus; the panel has to set it on opening.
    options.initialFocus = dialog->migrate_;
    auto shown = platform::showModalDialog<DatabaseMigrationDialogResult>(platform::OverlayHost::of(from), dialog,
                                                                         std::move(options));
    co_return co_await shown;
}

platform::GuardedTask<void> DatabaseMigrationDialog::migrate() {
    // Lets through only the initial and error states. A double click on Migrate therefore starts
    // one move, and a finished move cannot be repeated.
    if (state_ == State::migrating || state_ == State::success)
        co_return;
    enter(State::migrating);
    auto moving = relocateDataFiles(scope_, target_, current_);
    MigrationResult result = co_await moving;
    // Stored first, because enter() reads the error or the switched flag from it to fill the page.
    result_ = std::move(result);
    enter(result_.success ? State::success : State::error);
}

void DatabaseMigrationDialog::enter(State state) {
    state_ = state;
    switch (state) {
    case State::initial:
        title_->setText(QStringLiteral("Move Database"));
        pages_->setCurrentIndex(0);
        break;
    case State::migrating:
        title_->setText(QStringLiteral("Migrating Database"));
        pages_->setCurrentIndex(1);
        break;
    case State::error:
        title_->setText(QStringLiteral("Migration Failed"));
        errorText_->setText(migrationErrorText(result_.error.get()));
        pages_->setCurrentIndex(2);
        break;
    case State::success:
        title_->setText(result_.switched ? QStringLiteral("Database Switched") : QStringLiteral("Migration Complete"));
        successText_->setText(result_.switched ? QStringLiteral("Switched to existing database at ") + target_
                                               : QStringLiteral("Migration successful!"));
        pages_->setCurrentIndex(3);
        break;
    }
    // While migrating, all four conditions are false, so the dialog offers no button until the
    // move has ended.
    cancel_->setVisible(state == State::initial || state == State::error);
    migrate_->setVisible(state == State::initial);
    retry_->setVisible(state == State::error);
    close_->setVisible(state == State::success);
    // Each state's one main action takes the keyboard, so Enter does what the state offers.
    QPushButton* action = state == State::initial ? migrate_ : state == State::error ? retry_ : close_;
    // During a migration the choice above falls through to the hidden Close button, hence the
    // check on the state. Before the dialog is on screen the focus is left alone.
    if (state != State::migrating && isVisible())
        action->setFocus();
    // The state's content has another height: the dialog around takes it.
    updateGeometry();
}

// The two ways out are kept apart: a result travels to the overlay as a QVariant, which needs the
// metatype declared in the header, while none dismisses the overlay so that open() yields nothing.
// Outside an overlay the cancel path does nothing.
void DatabaseMigrationDialog::closeWith(std::optional<DatabaseMigrationDialogResult> result) {
    if (result) {
        platform::ModalOverlay::closeEnclosing(this, QVariant::fromValue(*result));
        return;
    }
    if (platform::ModalOverlay* overlay = platform::ModalOverlay::enclosing(this))
        overlay->dismiss();
}

}  // namespace idealoom
