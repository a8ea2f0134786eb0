#include "features/security/security_tab.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/crypto/key_manager.h"
#include "core/storage/encryption_migration.h"
#include "platform/async/detached.h"

namespace idealoom {

SecurityTab::SecurityTab(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("security_tab"));
    build();
    platform::spawnDetached(refresh());
}

SecurityTab::~SecurityTab() = default;

void SecurityTab::build() {
    auto* layout = new QVBoxLayout(this);
    pages_ = new QStackedWidget(this);
    layout->addWidget(pages_);
    auto* loading = new QLabel(pages_);
    loading->setObjectName(QStringLiteral("security_loading"));
    pages_->addWidget(loading);
    auto* content = new QWidget(pages_);
    auto* column = new QVBoxLayout(content);
    auto* title = new QLabel(QStringLiteral("Database encryption is ON"), content);
    title->setObjectName(QStringLiteral("security_status_title"));
    column->addWidget(title);
    remember_ = new QCheckBox(QStringLiteral("Remember on this device"), content);
    remember_->setObjectName(QStringLiteral("security_remember"));
    column->addWidget(remember_);
    backupSection_ = new QWidget(content);
    backupSection_->setObjectName(QStringLiteral("security_backup_card"));
    column->addWidget(backupSection_);
    column->addStretch(1);
    pages_->addWidget(content);
    showState();
}

QCoro::Task<void> SecurityTab::refresh() {
    QPointer<SecurityTab> self(this);
    const bool remembered = co_await KeyManager::isCacheEnabled();
    const bool backup = co_await EncryptionMigration::hasBackup();
    if (!self)
        co_return;
    remembered_ = remembered;
    backupPresent_ = backup;
    loading_ = false;
    showState();
    emit refreshed();
}

void SecurityTab::showState() {
    pages_->setCurrentIndex(loading_ ? 0 : 1);
    remember_->setChecked(remembered_);
    backupSection_->setVisible(backupPresent_);
}

QCoro::Task<void> SecurityTab::setRemembered(bool) { co_return; }
QCoro::Task<void> SecurityTab::changePassphrase() { co_return; }
QCoro::Task<void> SecurityTab::lockNow() { co_return; }
QCoro::Task<void> SecurityTab::deleteBackup() { co_return; }

}  // namespace idealoom
