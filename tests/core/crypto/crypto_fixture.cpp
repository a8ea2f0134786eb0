/*
 * Gives the key tests a private world: temporary data and log folders, an in-memory credential
 * store and cheap key derivation. SetUp points the process-wide hooks at these, and TearDown puts
 * them back or clears them before the members they refer to are destroyed. The file helpers work
 * directly on the data folder, so a test can inspect or damage what the program wrote.
 */
#include "core/crypto/crypto_fixture.h"

#include <qcoro/qcorotask.h>
#include <QDir>
#include <QFile>

#include "core/crypto/active_master_key.h"
#include "core/fs/atomic_file_write.h"
#include "core/fs/data_directory.h"
#include "core/crypto/key_manager.h"
#include "core/logging/logger.h"

namespace idealoom::testing {

void FakeSecureStorage::read(const QString& key, std::function<void(bool, std::optional<QString>)> done) {
    if (failReads)
        return done(false, std::nullopt);
    // A missing entry is a successful read without a value, which callers can tell from a store
    // that failed.
    if (!entries.contains(key))
        return done(true, std::nullopt);
    done(true, entries.value(key));
}

void FakeSecureStorage::write(const QString& key, const QString& value, std::function<void(bool)> done) {
    if (failWrites)
        return done(false);
    // A deep copy, as a real store keeps its own: the caller wipes its text afterwards.
    entries.insert(key, QString(value.constData(), value.size()));
    done(true);
}

void FakeSecureStorage::remove(const QString& key, std::function<void(bool)> done) {
    // Counted before the failure check, so refused attempts count too.
    ++removeCalls;
    if (failRemoves)
        return done(false);
    entries.remove(key);
    done(true);
}

void CryptoFixture::SetUp() {
    ASSERT_TRUE(dataDir_.isValid());
    ASSERT_TRUE(logDir_.isValid());
    const QString folder = dataDir_.path();
    setDataDirectoryLookup([folder] { return folder; });
    auto fake = std::make_unique<FakeSecureStorage>();
    // The raw pointer is taken before ownership moves to the registry; it stays usable only while
    // `registry_` keeps the store.
    storage = fake.get();
    registry_ = std::make_unique<platform::PluginRegistry>();
    registry_->registerSecureStorage(std::move(fake));
    previousRegistry_ = platform::PluginRegistry::current();
    platform::PluginRegistry::current() = registry_.get();
    key_manager_testing::setNewHeaderParameters(crypto::Argon2Parameters{64, 1, 1});
    logging_internal::resetForTests(logDir_.path());
    ASSERT_TRUE(QCoro::waitFor(initLogging()).has_value());
    ActiveMasterKey::clear();
}

void CryptoFixture::TearDown() {
    ActiveMasterKey::clear();
    atomic_file_write_testing::setBeforeCommitHook({});
    key_manager_testing::setNewHeaderParameters(std::nullopt);
    // The current registry must stop pointing at `registry_` here, because the fixture frees that
    // one after TearDown.
    platform::PluginRegistry::current() = previousRegistry_;
    setDataDirectoryLookup({});
    logging_internal::resetForTests();
}

QString CryptoFixture::dataPath(const QString& fileName) const {
    return QDir(dataDir_.path()).filePath(fileName);
}

QByteArray CryptoFixture::fileBytes(const QString& fileName) const {
    QFile file(dataPath(fileName));
    // A file that cannot be opened reads as empty, so a missing file and an empty one look alike.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void CryptoFixture::writeFileBytes(const QString& fileName, const QByteArray& bytes) const {
    QFile file(dataPath(fileName));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QString CryptoFixture::logText() const {
    // Lines still waiting to be written must reach the files before these are read.
    QCoro::waitFor(flush());
    const QStringList files = QDir(logDir_.path()).entryList(QDir::Files);
    QString text;
    for (const QString& name : files) {
        QFile file(QDir(logDir_.path()).filePath(name));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

}  // namespace idealoom::testing
