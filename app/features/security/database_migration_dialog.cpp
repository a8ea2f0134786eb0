#include "features/security/database_migration_dialog.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "core/storage/app_database.h"
#include "core/storage/data_settings_notifier.h"
#include "core/storage/database_holder.h"
#include "features/security/encryption_session.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/overlay_host.h"

namespace idealoom {

QString migrationErrorText(const DatabaseMigrationException* error) {
    if (!error)
        return QStringLiteral("Unknown error");
    return error->message();
}

DatabaseMigrationDialog::DatabaseMigrationDialog(QString targetFolder, QString currentFolder, QWidget* parent)
    : QWidget(parent), target_(std::move(targetFolder)), current_(std::move(currentFolder)) {
    setObjectName(QStringLiteral("migration_dialog"));
    auto* layout = new QVBoxLayout(this);
    title_ = new QLabel(QStringLiteral("Move Database"), this);
    title_->setObjectName(QStringLiteral("migration_title"));
    layout->addWidget(title_);
}

QCoro::Task<std::optional<DatabaseMigrationDialogResult>> DatabaseMigrationDialog::open(QWidget* from,
                                                                                        QString targetFolder,
                                                                                        QString currentFolder) {
    auto* dialog = new DatabaseMigrationDialog(std::move(targetFolder), std::move(currentFolder));
    platform::DialogOptions options;
    options.dismissible = false;
    options.objectName = QStringLiteral("migration_dialog_panel");
    co_return co_await platform::showModalDialog<DatabaseMigrationDialogResult>(platform::OverlayHost::of(from),
                                                                                dialog, options);
}

QCoro::Task<void> DatabaseMigrationDialog::migrate() {
    QPointer<DatabaseMigrationDialog> self(this);
    enter(State::migrating);
    databaseProvider().invalidate();
    const MigrationResult result = co_await dataSettingsProvider().migrateAndUpdatePath(target_, current_);
    if (result.success && result.switched)
        co_await encryptionSessionProvider().reload();
    else
        databaseProvider().invalidate();
    if (!self)
        co_return;
    result_ = result;
    enter(result.success ? State::success : State::error);
}

void DatabaseMigrationDialog::enter(State state) {
    state_ = state;
    emit stateChanged(state);
}

void DatabaseMigrationDialog::closeWith(std::optional<DatabaseMigrationDialogResult> result) {
    if (result)
        platform::ModalOverlay::closeEnclosing(this, QVariant::fromValue(*result));
    else if (auto* overlay = platform::ModalOverlay::enclosing(this))
        overlay->dismiss();
}

}  // namespace idealoom
