#pragma once

#include <QWidget>
#include <qcoro/qcorotask.h>

class QLabel;
class QStackedWidget;
class QCheckBox;

namespace idealoom {

// The Security tab of the settings screen: says the database is encrypted, switches the
// remembered key, changes the passphrase or key file, locks at once and deletes the plaintext
// copy the first encryption kept. Drives encryptionSessionProvider() of the program's scope.
class SecurityTab : public QWidget {
    Q_OBJECT
public:
    explicit SecurityTab(QWidget* parent = nullptr);
    ~SecurityTab() override;

    bool isLoading() const { return loading_; }
    bool isRemembered() const { return remembered_; }
    bool hasBackup() const { return backupPresent_; }

    // Reads the remembered key and the backup anew; the tab shows the answers once both are in.
    QCoro::Task<void> refresh();

signals:
    // Every refresh that reached the tab.
    void refreshed();

private:
    QCoro::Task<void> setRemembered(bool remembered);
    QCoro::Task<void> changePassphrase();
    QCoro::Task<void> lockNow();
    QCoro::Task<void> deleteBackup();
    void build();
    void showState();

    bool loading_ = true;
    bool remembered_ = false;
    bool backupPresent_ = false;
    QStackedWidget* pages_ = nullptr;
    QCheckBox* remember_ = nullptr;
    QWidget* backupSection_ = nullptr;
};

}  // namespace idealoom
