#pragma once

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "platform/async/guarded_task.h"
#include "platform/state/subscription.h"

class QAbstractButton;
class QStackedWidget;
class QVBoxLayout;

namespace idealoom {

class EncryptionSession;

namespace platform {
class Navigator;
class StateScope;
}  // namespace platform

// The Security tab of the settings screen: says the database is encrypted, switches the
// remembered key, changes the passphrase or key file, locks at once and deletes the plaintext
// copy the first encryption kept. Nothing on it shows a busy state; it refreshes itself after
// every change.
class SecurityTab : public QWidget {
    Q_OBJECT
public:
    // Drives the program's encryption session.
    explicit SecurityTab(QWidget* parent = nullptr);
    // Drives the session of `scope` (tests give their own).
    explicit SecurityTab(platform::StateScope& scope, QWidget* parent = nullptr);
    ~SecurityTab() override;

    bool isLoading() const { return loading_; }
    bool isRemembered() const { return remembered_; }
    bool hasBackup() const { return backupPresent_; }

    // Reads whether a key is remembered and whether the plaintext backup exists; the tab shows
    // both once they are in and it is still there.
    platform::GuardedTask<void> refresh();

signals:
    // Every refresh that reached the tab.
    void refreshed();

private:
    platform::GuardedTask<void> setRemembered(bool remembered);
    platform::GuardedTask<void> changePassphrase();
    // Pops every screen above the gate once the session is locked, also when this tab went meanwhile.
    static QCoro::Task<void> lockAndLeave(EncryptionSession& session,
                                          QPointer<platform::Navigator> navigator);
    platform::GuardedTask<void> deleteBackup();
    void build();
    QWidget* buildStatusCard(QWidget* content);
    void buildRememberRow(QWidget* content, QVBoxLayout* column);
    void buildActions(QWidget* content, QVBoxLayout* column);
    QWidget* buildBackupSection(QWidget* content);
    void showState();
    void showImportHold();
    bool stillShown() const;
    void notify(const QString& text);

    platform::StateScope& scope_;
    bool loading_ = true;
    bool remembered_ = false;
    bool backupPresent_ = false;
    QStackedWidget* pages_ = nullptr;
    QAbstractButton* remember_ = nullptr;
    QAbstractButton* change_ = nullptr;
    QWidget* backupSection_ = nullptr;
    platform::Subscription importWatch_;
};

}  // namespace idealoom
