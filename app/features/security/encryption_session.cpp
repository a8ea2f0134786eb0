/*
 * Decides which phase the data folder starts in and carries out the operations that move between
 * phases. A start-up decision runs as a coroutine under a time limit, and init() applies its
 * result only while its ticket is current; user operations that set a phase themselves draw a new
 * ticket, so a late decision cannot overturn them. The paths share the key slot ActiveMasterKey
 * and the connection in the database holder, and entering the unlocked phase replaces that
 * connection. A suspension may outlive the session or let another operation run, hence the guards
 * and repeated staleness checks.
 */
#include "features/security/encryption_session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <exception>

#include "core/crypto/active_master_key.h"
#include "core/crypto/crypto_header.h"
#include "core/crypto/secure_memory.h"
#include "core/crypto/secure_settings_codec.h"
#include "core/crypto/state_error.h"
#include "core/fs/atomic_file_write.h"
#include "core/fs/data_directory.h"
#include "core/logging/logger.h"
#include "core/storage/app_database.h"
#include "core/storage/app_settings_file.h"
#include "core/storage/database_error.h"
#include "core/storage/database_migration_service.h"
#include "core/storage/encryption_fault_point.h"
#include "core/storage/encryption_migration.h"
#include "core/storage/import_activity.h"
#include "core/storage/map_store.h"
#include "core/storage/sql_cipher.h"
#include "platform/async/detached.h"
#include "platform/async/signal_wait.h"
#include "platform/async/time_limit.h"
#include "platform/state/provider.h"

namespace idealoom {
namespace {

const QString kTimedOut = QStringLiteral(
    "Opening the database timed out. The directory may be unavailable or the database may be locked by another "
    "process.");
const QString kCouldNotOpen = QStringLiteral("The database could not be opened: ");
const QString kHeaderBesidePlaintext = QStringLiteral(
    "The database in this directory is not encrypted, but a credentials header is present — most likely written by "
    "a previous app build that lacked encryption support. It cannot be opened with these credentials. Choose a "
    "different data directory, or reset to the default location.");
const QString kHeaderUnreadable = QStringLiteral(
    "The credentials header crypto_header.json in this directory cannot be read, so the passphrase cannot be "
    "checked. Restore crypto_header.json from a backup and retry, choose a different data directory, or reset to "
    "the default location.");
const QString kSavedCredentialsFailed =
    QStringLiteral("Your saved credentials could not open the database. Please re-enter your passphrase.");
const QString kPassphraseAcceptedButNoDatabase = QStringLiteral(
    "Passphrase accepted, but the database could not be opened. Your data may be corrupted or encrypted with a "
    "different key.");
const QString kNoSqlCipher = QStringLiteral(
    "This app build cannot decrypt databases: it is not linked with SQLCipher encryption support. Your data and "
    "credentials are fine — reinstall a correct build to open it.");
const QString kDatabaseLocked = QStringLiteral("database is locked by another process");
const QString kDatabaseMissing = QStringLiteral(
    "The database file is missing from this folder. The credentials header crypto_header.json is here, but "
    "idealoom.db is not. Restore idealoom.db from a backup and retry, choose a different data directory, or start "
    "with an empty database on purpose.");
const QString kKeyringWaiting = QStringLiteral(
    "The system keyring is waiting to be unlocked, so the key remembered on this device could not be read. Unlock "
    "the keyring, or enter your passphrase.");

// The trial open inside the start-up decision waits at most this long for a lock, so that the
// time limit can still fire on the interface thread.
constexpr std::chrono::milliseconds kDecisionBusyTimeout{1000};

const platform::Provider<std::optional<std::chrono::milliseconds>> decisionLimitOverride;
const platform::Provider<std::function<QCoro::Task<void>()>> decisionPauseProvider;

// Hands out a reference, so the testing setter writes the very value init() reads. An empty
// optional means kStartupTimeLimit, 20 s.
std::optional<std::chrono::milliseconds>& limitOverride() {
    return decisionLimitOverride();
}

// An empty function means no pause; resolveInitialPhase() tests for that before calling it.
std::function<QCoro::Task<void>()>& decisionPause() {
    return decisionPauseProvider();
}

// Without cipher support no key could open the database, so the given text, which blames
// credentials or data, gives way to kNoSqlCipher.
QCoro::Task<QString> dbOpenFailureMessage(QString text) {
    const bool available = co_await isSqlCipherAvailable();
    co_return available ? text : kNoSqlCipher;
}

// Whether the header parses; KeyManager only says whether the file exists.
QCoro::Task<std::optional<CryptoHeader>> readableHeader() {
    const QString folder = co_await dataDirectory();
    QFile file(QDir(folder).filePath(QStringLiteral("crypto_header.json")));
    try {
        // Thrown so that a file that cannot be opened ends like one that cannot be parsed: logged
        // and returned as none. A failing folder lookup happens before the try and reaches the
        // caller instead.
        if (!file.open(QIODevice::ReadOnly))
            throw KeyHeaderError("cannot open: " + file.errorString().toStdString());
        co_return CryptoHeader::fromJsonText(file.readAll());
    } catch (const std::exception& error) {
        logError(QStringLiteral("[crypto] key header unreadable"), &error);
        co_return std::nullopt;
    }
}

// A key this decision placed in the slot goes again when the decision no longer counts.
void dropIfHeld(const std::shared_ptr<MasterKey>& key) {
    // Compares the pointer, not the key bytes: if another operation has put its own key in the
    // slot meanwhile, that key stays.
    if (key && ActiveMasterKey::current() == key)
        ActiveMasterKey::clear();
}

// Whether settings.enc opens under the active key (or is absent): only then is it rewritten under
// the new key, so a damaged file is never replaced by an empty object.
QCoro::Task<bool> settingsOpenUnderActiveKey() {
    const QString folder = co_await dataDirectory();
    QFile file(QDir(folder).filePath(QStringLiteral("settings.enc")));
    if (!file.exists())
        co_return true;
    try {
        if (!file.open(QIODevice::ReadOnly))
            co_return false;
        // The decrypted content is discarded; only whether this throws matters.
        SecureSettingsCodec::decrypt(file.readAll());
        co_return true;
    } catch (const std::exception&) {
        co_return false;
    }
}

// Both pointers are taken by value so that key and flag outlive the suspension. The flag turns
// true only after the commit has returned, so a commit that throws still counts as not committed
// in createPassphrase().
QCoro::Task<void> commitHeader(std::shared_ptr<NewKey> created, std::shared_ptr<bool> committed) {
    co_await KeyManager::commitNewKey(created->key, created->header);
    *committed = true;
}

bool wasDiskFull(const std::exception_ptr& failure) {
    // An exception_ptr can only be examined by rethrowing it. The pointer must not be null;
    // exception types not named here count as not disk full.
    try {
        std::rethrow_exception(failure);
    } catch (const DiskFullError&) {
        return true;
    } catch (const DatabaseError& error) {
        return error.isDiskFull();
    } catch (...) {
    }
    return false;
}

// A change that ran out of room says so with what it needs: room for a second copy of the
// database and for the backups of the small files.
QCoro::Task<void> rethrowAsDiskFullWhenItWas(std::exception_ptr failure) {
    // Does not return normally: other failures go on unchanged, and a full disk leaves as a
    // DiskFullError carrying the required and available bytes.
    if (!wasDiskFull(failure))
        std::rethrow_exception(failure);
    const QDir folder(co_await dataDirectory());
    qint64 required = 0;
    for (const QString& name : {QStringLiteral("idealoom.db"), QStringLiteral("crypto_header.json"),
                                QStringLiteral("settings.enc"), QStringLiteral("settings.json")}) {
        const qint64 size = QFileInfo(folder.filePath(name)).size();
        // The database counts once, the small files twice. With a database of 50,000 bytes, a
        // header of 400, a settings.enc of 1,000 and no settings.json (size 0), the sum is 50,000
        // + 800 + 2,000 = 52,800.
        required += name == QLatin1String("idealoom.db") ? size : 2 * size;
    }
    logWarn(QStringLiteral("encryption: passphrase change stopped for lack of disk space; the old key applies"));
    throw DiskFullError(required, availableDiskBytes(folder.path()));
}

// Whether an idealoom.db worth opening is there: a missing or empty file beside a key header means
// the data went elsewhere, and opening it would silently start an empty library.
QCoro::Task<bool> databaseMissingOrEmpty() {
    const QString folder = co_await dataDirectory();
    const QFileInfo database(QDir(folder).filePath(EncryptionMigration::databaseFileName()));
    co_return !database.exists() || database.size() == 0;
}

// Ends the turn of a start-up decision however it leaves.
class DecisionTurn {
public:
    // Expects the flag to be false on entry. The waiting loop in resolveInitialPhase() ensures
    // this, as nothing suspends between its last check and this constructor.
    DecisionTurn(EncryptionSession* session, bool& deciding) : session_(session), deciding_(&deciding) {
        *deciding_ = true;
    }
    // The flag is a member of the session, so it may be written only while the session lives. It
    // is cleared before the signal, because a waiting decision tests it again once woken.
    ~DecisionTurn() {
        if (!session_)
            return;
        *deciding_ = false;
        emit session_->decisionFinished();
    }
    // A copy would end the same turn twice and let two decisions run at once.
    DecisionTurn(const DecisionTurn&) = delete;
    DecisionTurn& operator=(const DecisionTurn&) = delete;

private:
    QPointer<EncryptionSession> session_;
    bool* deciding_;
};

}  // namespace

EncryptionSession::EncryptionSession(DatabaseHolder& database, DataSettingsNotifier& dataSettings, QObject* parent)
    : StateHolder<EncryptionSessionState>(EncryptionSessionState::loading(), platform::DisposePolicy::keepAlive,
                                          parent),
      database_(database),
      dataSettings_(dataSettings) {
    // Not awaited: the outcome shows only as a change of state.
    platform::spawnDetached(init());
}

QCoro::Task<void> EncryptionSession::init() {
    QPointer<EncryptionSession> guard(this);
    // Drawing a ticket makes decisions started earlier stale, so the latest call to init() wins.
    const auto ticket = decisions_.next();
    const auto limit = limitOverride().value_or(std::chrono::milliseconds(kStartupTimeLimit));
    // The outer optional is empty when the time ran out, the inner one when the decision was
    // superseded or lost its session. Only when both are filled is there a state to apply.
    std::optional<std::optional<EncryptionSessionState>> decided;
    std::optional<QString> failure;
    try {
        auto decision = resolveInitialPhase(ticket);
        decided = co_await platform::withTimeLimit(std::move(decision), limit);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // Comes before any use of a member, since the session may be gone. A superseded decision also
    // drops its failure here, so it cannot put an error screen over a newer phase.
    if (!guard || !decisions_.isCurrent(ticket))
        co_return;
    if (failure) {
        logError(QStringLiteral("encryption: start-up decision failed: ") + *failure);
        const QString reason = kCouldNotOpen + *failure;
        co_await failLoad(reason);
        co_return;
    }
    if (!decided) {
        // The decision runs on; its late result is dropped by its now stale ticket.
        decisions_.next();
        // Filled only while a decision is inside readCachedKey(), so a value means the store is
        // what is slow. That may also be an earlier decision for which this one is still queuing.
        // The value tells the unlock screen whether to ask for a key file.
        if (waitingForKeyring_) {
            logWarn(QStringLiteral("encryption: the credential store did not answer in time, asking for the passphrase"));
            ActiveMasterKey::clear();
            apply(EncryptionSessionState::needsUnlock(*waitingForKeyring_, kKeyringWaiting));
            co_return;
        }
        logWarn(QStringLiteral("encryption: start-up decision timed out"));
        co_await failLoad(kTimedOut);
        co_return;
    }
    if (*decided)
        apply(std::move(**decided));
}

QCoro::Task<std::optional<EncryptionSessionState>> EncryptionSession::resolveInitialPhase(
    platform::Generation::Ticket ticket) {
    QPointer<EncryptionSession> guard(this);
    // One decision at a time: a superseded one still running must not touch the key slot of its
    // successor.
    while (deciding_) {
        // Several decisions may wake at the same signal; the first to run takes the turn and the
        // others find the flag set and wait again.
        co_await platform::nextSignal(this, &EncryptionSession::decisionFinished);
        if (!guard)
            co_return std::nullopt;
    }
    DecisionTurn turn(this, deciding_);
    // Tests the guard first because decisions_ belongs to the session. It is asked again after
    // suspensions that precede a change to the key slot or an unlocked result.
    const auto stale = [&] { return !guard || !decisions_.isCurrent(ticket); };
    if (decisionPause())
        co_await decisionPause()();
    if (stale())
        co_return std::nullopt;

    // The checks below judge the folder by the files in it, so an interrupted key change,
    // encryption or move has to be settled before they look.
    co_await EncryptionMigration::rollbackRotationIfPending();
    co_await EncryptionMigration::recoverInterruptedEncryption();
    {
        const QString inUse = co_await dataDirectory();
        co_await DatabaseMigrationService::finishInterruptedMove(inUse);
    }
    const bool initialized = co_await KeyManager::isInitialized();
    // Without a header, an encrypted database has nothing to derive its key from and is orphaned.
    // An empty folder and a plaintext database both go to set-up, where createPassphrase()
    // encrypts what is there.
    if (!initialized) {
        const bool encrypted = co_await EncryptionMigration::encryptedDatabaseExists();
        co_return encrypted ? EncryptionSessionState::orphanedDatabase() : EncryptionSessionState::needsSetup();
    }
    const bool plaintext = co_await EncryptionMigration::plaintextDatabaseExists();
    if (plaintext) {
        EncryptionSessionState failed = co_await failedState(kHeaderBesidePlaintext);
        co_return failed;
    }
    const auto header = co_await readableHeader();
    if (!header) {
        EncryptionSessionState failed = co_await failedState(kHeaderUnreadable);
        co_return failed;
    }

    const bool missing = co_await databaseMissingOrEmpty();
    if (missing) {
        const QString folder = co_await dataDirectory();
        // Compares paths, so consent given for one folder does not carry over to another. It is
        // kept in memory only, and a new session asks again if the database is still missing.
        if (acceptedMissingDatabaseIn_ != folder) {
            EncryptionSessionState failed = co_await failedState(kDatabaseMissing);
            failed.databaseMissing = true;
            co_return failed;
        }
    }

    // The credential store may wait for the user to unlock it; the time limit then shows the
    // unlock screen rather than blaming the database.
    std::shared_ptr<MasterKey> key;
    {
        // Resets the marker however the block is left, by an exception too, so that a later
        // timeout is not mistaken for a waiting keyring.
        struct KeyringWait {
            QPointer<EncryptionSession> session;
            ~KeyringWait() {
                if (session)
                    session->waitingForKeyring_.reset();
            }
        } wait{guard};
        // Set before the await, because init() reads it when the time limit strikes during the
        // call.
        waitingForKeyring_ = header->usesKeyFile;
        key = co_await KeyManager::readCachedKey();
    }
    // The key is not in the slot yet, so it is destroyed directly; from ActiveMasterKey::set() on,
    // dropIfHeld() does the clearing.
    if (stale()) {
        if (key)
            key->destroy();
        co_return std::nullopt;
    }
    if (!key)
        co_return EncryptionSessionState::needsUnlock(header->usesKeyFile);
    // The probe takes no key as an argument and tries the one in the slot, so the slot must be
    // filled first.
    ActiveMasterKey::set(key);
    const KeyProbe probe = co_await EncryptionMigration::probeActiveKey(kDecisionBusyTimeout);
    if (stale()) {
        dropIfHeld(key);
        co_return std::nullopt;
    }
    // A lock held by another process says nothing about the key, so the remembered copy is kept
    // and a retry can still use it.
    if (probe == KeyProbe::busy) {
        ActiveMasterKey::clear();
        EncryptionSessionState failed = co_await failedState(kCouldNotOpen + kDatabaseLocked);
        co_return failed;
    }
    if (probe == KeyProbe::opens) {
        co_await AppSettingsFile::migrateLegacyIfPresent();
        if (stale()) {
            dropIfHeld(key);
            co_return std::nullopt;
        }
        co_return EncryptionSessionState::unlocked();
    }
    log(QStringLiteral("encryption: cached key did not open DB, prompting unlock"));
    // The remembered key was tried and did not open the database. Left in the store, it would fail
    // the same way at each start.
    co_await KeyManager::clearCache();
    ActiveMasterKey::clear();
    const QString message = co_await dbOpenFailureMessage(kSavedCredentialsFailed);
    co_return EncryptionSessionState::needsUnlock(header->usesKeyFile, message);
}

// A folder lookup that throws must not displace the reason being reported; the state then simply
// carries no folder.
QCoro::Task<EncryptionSessionState> EncryptionSession::failedState(QString reason) {
    std::optional<QString> folder;
    try {
        folder = co_await dataDirectory();
    } catch (const std::exception&) {
    }
    co_return EncryptionSessionState::failed(std::move(reason), std::move(folder));
}

QCoro::Task<void> EncryptionSession::failLoad(QString reason) {
    QPointer<EncryptionSession> guard(this);
    // Cleared before the first suspension, so the key is not left in the slot while the folder is
    // being looked up.
    ActiveMasterKey::clear();
    EncryptionSessionState state = co_await failedState(std::move(reason));
    if (guard)
        guard->apply(std::move(state));
}

// Decided states pass through here so that the unlocked phase gets the treatment of
// enterUnlocked() and a load error leaves no key in the slot.
void EncryptionSession::apply(EncryptionSessionState state) {
    if (state.phase == EncryptionPhase::loadError)
        ActiveMasterKey::clear();
    if (state.phase == EncryptionPhase::unlocked) {
        enterUnlocked(std::move(state.rememberFailure));
        return;
    }
    set(std::move(state));
}

void EncryptionSession::enterUnlocked(std::optional<QString> rememberFailure) {
    // What is decrypted from here on would be in a dump; a later lock cannot take that back.
    crypto::forbidDumpsForGood();
    // Must precede the state change: listeners build the unlocked view in response to it, and
    // their first query has to open a connection with the current key and folder.
    database_.invalidate();
    set(EncryptionSessionState::unlocked(std::move(rememberFailure)));
}

QCoro::Task<UnlockStatus> EncryptionSession::unlock(QString passphrase, std::optional<QByteArray> keyFile,
                                                    bool remember) {
    // On success the key is in ActiveMasterKey, from where the trial open and the remembering
    // below take it.
    const UnlockResult result = co_await KeyManager::unlock(std::move(passphrase), std::move(keyFile));
    if (result.status != UnlockStatus::success)
        co_return result.status;
    // A lock while an import was saving leaves its transaction holding the file until the commit:
    // the trial open would wait for it with the window frozen and then call the database unopenable.
    auto importSaved = importDone();
    co_await importSaved;
    const bool opens = co_await EncryptionMigration::canOpenWithActiveKey();
    if (!opens) {
        // The passphrase matched the header but the key does not open the database, so the slot is
        // emptied before the unlock screen returns with a message.
        ActiveMasterKey::clear();
        const bool requiresKeyFile = co_await KeyManager::requiresKeyFile();
        const QString message = co_await dbOpenFailureMessage(kPassphraseAcceptedButNoDatabase);
        set(EncryptionSessionState::needsUnlock(requiresKeyFile, message));
        co_return UnlockStatus::dbError;
    }
    co_await AppSettingsFile::migrateLegacyIfPresent();
    std::optional<QString> rememberFailure;
    // A refusal by the credential store comes back as text rather than ending the unlock; it
    // travels with the state to the unlocked shell.
    if (remember)
        rememberFailure = co_await KeyManager::tryEnableCache(ActiveMasterKey::current());
    // A start-up decision still under way must not overturn what the user just did.
    decisions_.next();
    enterUnlocked(std::move(rememberFailure));
    co_return UnlockStatus::success;
}

QCoro::Task<void> EncryptionSession::createPassphrase(QString passphrase, std::optional<QByteArray> keyFile,
                                                      bool remember) {
    // A second header would lock out a database the first one already keys.
    const bool initialized = co_await KeyManager::isInitialized();
    // Checked before a key is derived or the slot touched, so a refusal changes nothing.
    if (initialized)
        throw EncryptionSessionError(
            "A credentials header already exists in this data directory; unlock it instead of setting up again");
    NewKey derived = co_await KeyManager::buildKeyAndHeader(std::move(passphrase), std::move(keyFile));
    auto created = std::make_shared<NewKey>(std::move(derived));
    auto committed = std::make_shared<bool>(false);
    // Placed in the slot before the migration, which is handed only a callback and no key.
    ActiveMasterKey::set(created->key);
    std::exception_ptr failure;
    try {
        // Lets the migration write the header just before it swaps in the encrypted database. If
        // it has nothing to encrypt and does not call this, the check of the flag further down
        // writes the header instead, so it is written once either way.
        std::function<QCoro::Task<void>()> beforeSwap = [created, committed] { return commitHeader(created, committed); };
        const auto backup = co_await EncryptionMigration::runIfNeeded(beforeSwap);
        if (backup)
            logDebug(QStringLiteral("encryption: set-up kept the plaintext backup"));
        encryptionFaultPoint("setup.commitHeader");
        if (!*committed)
            co_await commitHeader(created, committed);
    } catch (...) {
        // Carried out of the handler because C++ does not allow co_await inside a catch block, and
        // the recovery below has to await.
        failure = std::current_exception();
    }
    if (failure && !*committed) {
        // Nothing of the new key was written: the folder is as before and a retry starts afresh.
        ActiveMasterKey::clear();
        std::rethrow_exception(failure);
    }
    if (failure) {
        // The header is written; the next decision completes the encryption it proves.
        co_await reload();
        // The caller still learns of the failure, although reload() may already have brought the
        // session to a usable phase.
        std::rethrow_exception(failure);
    }
    co_await AppSettingsFile::migrateLegacyIfPresent();
    std::optional<QString> rememberFailure;
    if (remember)
        rememberFailure = co_await KeyManager::tryEnableCache(created->key);
    decisions_.next();
    enterUnlocked(std::move(rememberFailure));
}

QCoro::Task<void> EncryptionSession::lock() {
    // The key goes first: the views that follow the database reload as soon as it is replaced, and
    // a connection they open must find no key to take a copy of.
    ActiveMasterKey::clear();
    database_.invalidate();
    // The import writes on a connection of its own: stopped, it rolls back and closes it.
    stopImport();
    auto importStopped = importDone();
    co_await importStopped;
    co_await KeyManager::lock();
    // Drawn before the state is set, so that a decision still running cannot unlock the session
    // again.
    decisions_.next();
    const bool requiresKeyFile = co_await KeyManager::requiresKeyFile();
    set(EncryptionSessionState::needsUnlock(requiresKeyFile));
}

QCoro::Task<void> EncryptionSession::changePassphrase(QString passphrase, std::optional<QByteArray> keyFile) {
    // Works in an order that can be undone: copy the old key, read the settings under it,
    // re-encrypt the database, write the header, rewrite the settings, prove that the result
    // opens, and only then finalize. A failure in the steps from the re-encryption on leads to the
    // rollback below.
    const auto active = ActiveMasterKey::current();
    if (!active || active->destroyed())
        throw StateError("Cannot change passphrase while locked");
    // The slot destroys the key it gives up, so the way back needs a copy of its own.
    const auto oldKey = MasterKey::fromBytes(active->bytes());
    // Read now, while the old key is active; once the new key has taken the slot, settings.enc
    // could no longer be decrypted with it.
    const QJsonObject settings = co_await AppSettingsFile::read();
    const bool rewriteSettings = co_await settingsOpenUnderActiveKey();
    NewKey created = co_await KeyManager::buildKeyAndHeader(std::move(passphrase), std::move(keyFile));
    // Closes off the connection made with the old key before the file beneath it is rewritten.
    database_.invalidate();

    std::exception_ptr failure;
    try {
        co_await EncryptionMigration::reencryptDatabase(*created.key, *oldKey);
        encryptionFaultPoint("change.commitHeader");
        co_await KeyManager::commitNewKey(created.key, created.header);
        encryptionFaultPoint("change.writeSettings");
        if (rewriteSettings)
            co_await AppSettingsFile::writeAfterRekey(settings);
        else
            logWarn(QStringLiteral("encryption: settings.enc did not open before the change and was left as it was"));
        encryptionFaultPoint("change.reopen");
        database_.invalidate();
        const std::shared_ptr<AppDatabase> reopened = database_.database();
        // Reading the maps makes the reopened database decrypt real content with the new key. It
        // comes before finalizeRotation(), while a failure can still be rolled back.
        const std::vector<DbMap> maps = co_await reopened->maps().all();
        logDebug(QStringLiteral("encryption: re-keyed database opened with %1 maps").arg(maps.size()));
        co_await EncryptionMigration::finalizeRotation();
    } catch (...) {
        failure = std::current_exception();
    }
    // The phase stays unlocked throughout, so no state is set; only the private copy of the old
    // key has to be wiped.
    if (!failure) {
        oldKey->destroy();
        co_return;
    }
    try {
        co_await EncryptionMigration::rollbackRotationIfPending();
    } catch (const std::exception& error) {
        // Logged and not thrown, so that the caller gets the original failure. The rollback stays
        // pending, and resolveInitialPhase() tries it again at its next run.
        logError(QStringLiteral("encryption: the failed passphrase change could not be rolled back yet"), &error);
    }
    // The old key returns to the slot before the connection is invalidated, so that whatever
    // reopens the database uses the key the restored files need.
    ActiveMasterKey::set(oldKey);
    created.key->destroy();
    database_.invalidate();
    co_await rethrowAsDiskFullWhenItWas(failure);
}

QCoro::Task<void> EncryptionSession::setCacheEnabled(bool enabled) {
    // Turning it off works while locked too. Turning it on while locked does nothing, since there
    // is no key to store.
    if (!enabled) {
        co_await KeyManager::clearCache();
        co_return;
    }
    if (ActiveMasterKey::isUnlocked())
        co_await KeyManager::enableCache(ActiveMasterKey::current());
}

QCoro::Task<void> EncryptionSession::discardOrphanedDatabase() {
    const bool initialized = co_await KeyManager::isInitialized();
    // Deletion cannot be undone, and a database with a header can still be opened by its
    // passphrase, so the header is looked for again right before.
    if (initialized)
        throw EncryptionSessionError("The database has a credentials header; it is not orphaned and was kept");
    database_.invalidate();
    co_await EncryptionMigration::deleteDatabaseFiles();
    ActiveMasterKey::clear();
    decisions_.next();
    set(EncryptionSessionState::needsSetup());
}

QCoro::Task<void> EncryptionSession::startWithEmptyDatabase() {
    // Recorded before reload(), because the decision it starts compares this path with the current
    // folder to get past the missing database.
    acceptedMissingDatabaseIn_ = co_await dataDirectory();
    log(QStringLiteral("encryption: the user chose to start with an empty database"));
    co_await reload();
}

QCoro::Task<void> EncryptionSession::reload() {
    database_.invalidate();
    ActiveMasterKey::clear();
    set(EncryptionSessionState::loading());
    // Awaited, unlike in the constructor, so callers resume once a phase has been applied or the
    // decision was superseded. An ordinary exception in the decision becomes a load error state
    // and does not reach them.
    co_await init();
}

QCoro::Task<void> EncryptionSession::switchDataDirectory(std::optional<QString> path) {
    // A path of "  /data " is saved as "/data", while none, "" and "   " all end up empty and
    // restore the default.
    const QString trimmed = path ? path->trimmed() : QString();
    if (trimmed.isEmpty())
        dataSettings_.reset();
    else
        dataSettings_.save(trimmed);
    database_.invalidate();
    co_await reload();
}

namespace encryption_session_testing {
// Read once when init() starts, so a change applies to the next decision and not to one already
// running.
void setStartupTimeLimit(std::optional<std::chrono::milliseconds> limit) {
    limitOverride() = limit;
}
void setDecisionPause(std::function<QCoro::Task<void>()> pause) {
    decisionPause() = std::move(pause);
}
}  // namespace encryption_session_testing

}  // namespace idealoom
