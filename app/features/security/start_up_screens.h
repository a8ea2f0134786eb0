#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

#include "platform/async/guarded_task.h"

class QPushButton;
class QVBoxLayout;

namespace idealoom {

class DataDirRecovery;
class EncryptionSession;

// The block of data-folder actions: Retry (when offered), another folder, the default folder.
class DataDirRecoveryActions : public QWidget {
    Q_OBJECT
public:
    DataDirRecoveryActions(EncryptionSession& session, bool offerRetry, QWidget* parent = nullptr);

    // Adds "Start with an empty database" (asked first), for a key header whose database is gone.
    void offerEmptyDatabase();

private:
    void refresh(bool busy);
    platform::GuardedTask<void> confirmEmptyDatabase();

    DataDirRecovery* recovery_;
    QPushButton* retry_ = nullptr;
    QPushButton* startEmpty_ = nullptr;
    QPushButton* choose_;
    QPushButton* reset_;
    QWidget* busyIndicator_;
};

// A progress indicator; after 8 s a notice and the recovery actions with Retry.
class LoadingScreen : public QWidget {
    Q_OBJECT
public:
    explicit LoadingScreen(EncryptionSession& session, QWidget* parent = nullptr);
    bool isSlow() const { return slow_; }

    static constexpr int kSlowAfterMs = 8000;

private:
    void becomeSlow();

    EncryptionSession& session_;
    bool slow_ = false;
    QWidget* slowPart_;
};

class LoadErrorScreen : public QWidget {
    Q_OBJECT
public:
    LoadErrorScreen(EncryptionSession& session, std::optional<QString> message, std::optional<QString> dataDirectory,
                    QWidget* parent = nullptr, bool databaseMissing = false);
};

class OrphanedDatabaseScreen : public QWidget {
    Q_OBJECT
public:
    explicit OrphanedDatabaseScreen(EncryptionSession& session, QWidget* parent = nullptr);
    bool isBusy() const { return busy_; }

private:
    platform::GuardedTask<void> deleteAndStartFresh();
    void setBusy(bool busy);

    EncryptionSession& session_;
    bool busy_ = false;
    QPushButton* button_;
    QWidget* buttonIcon_;
    QWidget* buttonBusy_;
};

namespace start_up_screens_testing {
// The loading screen's wait before its notice; none restores 8 s.
void setSlowAfter(std::optional<int> milliseconds);
}  // namespace start_up_screens_testing

// A centred, scrollable column of at most `maxWidth` logical pixels, the look of every start-up
// screen. Returns the column's layout.
QVBoxLayout* startUpColumn(QWidget* screen, int maxWidth);

}  // namespace idealoom
