#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

#include "core/crypto/key_manager.h"
#include "core/storage/data_settings_notifier.h"
#include "core/storage/database_holder.h"
#include "features/security/encryption_session_state.h"
#include "platform/async/generation.h"
#include "platform/state/provider.h"
#include "platform/state/state_holder.h"

namespace idealoom {

// A session operation refused to run in the data folder's present state.
class EncryptionSessionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one authority on whether the user's data may be shown. Decides the start phase from the data
// folder (within a time limit), and runs set-up, unlock, lock, passphrase change, remembering the
// key, discarding an orphaned database and switching the data folder. The key itself lives in
// ActiveMasterKey; every entry into the unlocked phase drops the database connection so that the
// next use opens it with the current key and folder. Interface thread only; the screens start one
// operation at a time.
class EncryptionSession : public platform::StateHolder<EncryptionSessionState> {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kStartupTimeLimit{20};

    // Starts the start-up decision (not awaited); the state is loading until it ends.
    EncryptionSession(DatabaseHolder& database, DataSettingsNotifier& dataSettings, QObject* parent = nullptr);

    // A status other than success leaves the state as it was, except dbError (the key was right but
    // the database did not open), which shows the unlock screen with a message.
    QCoro::Task<UnlockStatus> unlock(QString passphrase, std::optional<QByteArray> keyFile, bool remember);
    // The first passphrase: a plaintext database is encrypted first and the key header written
    // only once that succeeded. Refuses (EncryptionSessionError) when a key header exists already.
    QCoro::Task<void> createPassphrase(QString passphrase, std::optional<QByteArray> keyFile, bool remember);
    QCoro::Task<void> lock();
    // Re-keys the database and the settings; any failure restores the old key and files before it
    // reaches the caller. The key is no longer remembered afterwards.
    QCoro::Task<void> changePassphrase(QString passphrase, std::optional<QByteArray> keyFile);
    QCoro::Task<void> setCacheEnabled(bool enabled);
    // Deletes a database no key header belongs to (with its journals and settings files).
    QCoro::Task<void> discardOrphanedDatabase();
    // Forgets the key and decides the start phase again.
    QCoro::Task<void> reload();
    // After "the database file is missing": decides again and, in this data folder, goes on to the
    // passphrase as if the database had never been made (the next use creates an empty one).
    QCoro::Task<void> startWithEmptyDatabase();
    // Stores the trimmed path as the data folder (none or blank: back to the default), then reload.
    QCoro::Task<void> switchDataDirectory(std::optional<QString> path);

signals:
    void decisionFinished();

private:
    QCoro::Task<void> init();
    QCoro::Task<std::optional<EncryptionSessionState>> resolveInitialPhase(platform::Generation::Ticket ticket);
    QCoro::Task<EncryptionSessionState> failedState(QString reason);
    QCoro::Task<void> failLoad(QString reason);
    void enterUnlocked(std::optional<QString> rememberFailure);
    void apply(EncryptionSessionState state);

    DatabaseHolder& database_;
    DataSettingsNotifier& dataSettings_;
    platform::Generation decisions_;
    bool deciding_ = false;
    // While the decision waits for the credential store: whether the header wants a key file.
    std::optional<bool> waitingForKeyring_;
    QString acceptedMissingDatabaseIn_;
};

inline const platform::Provider<EncryptionSession> encryptionSessionProvider{[](platform::StateScope& scope) {
    return std::make_unique<EncryptionSession>(databaseProvider.in(scope), dataSettingsProvider.in(scope));
}};

namespace encryption_session_testing {
// The start-up limit; none restores 20 s.
void setStartupTimeLimit(std::optional<std::chrono::milliseconds> limit);
// Awaited at the start of every start-up decision, to hold one back.
void setDecisionPause(std::function<QCoro::Task<void>()> pause);
}  // namespace encryption_session_testing

}  // namespace idealoom
