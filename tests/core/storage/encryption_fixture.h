#pragma once

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/async_helpers.h"
#include "support/preferences_folder.h"
#include "core/crypto/active_master_key.h"
#include "core/fs/atomic_file_write.h"
#include "core/fs/data_directory.h"
#include "core/crypto/key_manager.h"
#include "core/crypto/master_key.h"
#include "core/logging/logger.h"
#include "core/storage/encryption_fault_point.h"
#include "core/storage/sql_cipher.h"
#include "core/storage/sql_connection.h"
#include "platform/plugins/plugin_registry.h"
#include "support/async_helpers.h"

// Real files in a temporary data folder, real SQLCipher and real key derivation (at a cheap
// Argon2id cost), a credential store in memory, and a fault seam that can stop any file step.
namespace idealoom::testing {

// Thrown by the fault seam where a test stops an operation.
struct InjectedFault : std::runtime_error {
    InjectedFault() : std::runtime_error("injected fault") {}
};

class MemorySecureStorage : public platform::SecureStorage {
public:
    QMap<QString, QString> entries;
    bool failAll = false;
    // Reads wait, as while the system asks the user to unlock the keyring, until answerHeldReads.
    bool holdReads = false;
    std::vector<std::function<void()>> heldReads;

    void read(const QString& key, std::function<void(bool, std::optional<QString>)> done) override {
        if (failAll)
            return done(false, std::nullopt);
        auto answer = [this, key, done] {
            done(true, entries.contains(key) ? std::optional<QString>(entries.value(key)) : std::nullopt);
        };
        if (holdReads)
            return heldReads.push_back(answer);
        answer();
    }
    void answerHeldReads() {
        holdReads = false;
        auto held = std::move(heldReads);
        for (auto& answer : held)
            answer();
    }
    void write(const QString& key, const QString& value, std::function<void(bool)> done) override {
        if (failAll)
            return done(false);
        entries.insert(key, QString(value.constData(), value.size()));
        done(true);
    }
    void remove(const QString& key, std::function<void(bool)> done) override {
        if (failAll)
            return done(false);
        entries.remove(key);
        done(true);
    }
};

// Waits for the task; what it threw reaches the caller.
template <typename T>
T settled(QCoro::Task<T> task) {
    return idealoom::testing::awaitTask(std::move(task));
}

// The text of what the task threw; empty when it succeeded.
template <typename T>
QString failureText(QCoro::Task<T> task) {
    try {
        settled(std::move(task));
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

inline std::shared_ptr<MasterKey> patternKey(unsigned char first) {
    std::array<unsigned char, MasterKey::kLength> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(first + i * 11);
    return MasterKey::fromBytes(bytes);
}

class EncryptionFixture : public ::testing::Test {
protected:
    static inline const QString kRememberedEntry = QStringLiteral("qjlskfur_agzias_mtn_q4");

    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        ASSERT_TRUE(logs_.isValid());
        folder = QDir(root_.path()).filePath(QStringLiteral("data ' folder"));
        ASSERT_TRUE(QDir().mkpath(folder));
        // Preferences of their own: test processes run side by side and must not see each other's choice.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root_.path());
        QSettings().remove(QStringLiteral("data_dir"));
        // The lookup follows the stored choice, as the program's does; the default is the test folder.
        const QString fallback = folder;
        auto current = [fallback] {
            const QString chosen = QSettings().value(QStringLiteral("data_dir")).toString();
            const QString path = chosen.isEmpty() ? fallback : chosen;
            QDir().mkpath(path);
            return path;
        };
        setDataDirectoryLookup(current);
        auto store = std::make_unique<MemorySecureStorage>();
        storage = store.get();
        registry_ = std::make_unique<platform::PluginRegistry>();
        registry_->registerSecureStorage(std::move(store));
        previousRegistry_ = platform::PluginRegistry::current();
        platform::PluginRegistry::current() = registry_.get();
        key_manager_testing::setNewHeaderParameters(crypto::Argon2Parameters{64, 1, 1});
        logging_internal::resetForTests(logs_.path());
        ASSERT_TRUE(QCoro::waitFor(initLogging()).has_value());
        ActiveMasterKey::clear();
    }

    void TearDown() override {
        encryption_fault_testing::setHook({});
        ActiveMasterKey::clear();
        key_manager_testing::setNewHeaderParameters(std::nullopt);
        platform::PluginRegistry::current() = previousRegistry_;
        setDataDirectoryLookup({});
        QSettings().remove(QStringLiteral("data_dir"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, ::testing::processPreferencesFolder());
        logging_internal::resetForTests();
    }

    QString path(const QString& name, const QString& in = {}) const {
        return QDir(in.isEmpty() ? folder : in).filePath(name);
    }
    bool exists(const QString& name) const { return QFile::exists(path(name)); }
    QByteArray bytes(const QString& name, const QString& in = {}) const {
        QFile file(path(name, in));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeBytes(const QString& name, const QByteArray& content) const {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(content), content.size());
    }

    // A plaintext idealoom.db with three notes, as an old build left it.
    void makePlaintextDatabase(const QString& in = {}) const {
        configureSqlCipherNow();
        auto connection = SqlConnection::open(path(QStringLiteral("idealoom.db"), in));
        connection->executeScript(QStringLiteral(
            "CREATE TABLE notes(id TEXT PRIMARY KEY, body TEXT);"
            "INSERT INTO notes VALUES('a','first'),('b','second'),('c','third');"
            "PRAGMA user_version = 8;"));
    }

    // An idealoom.db with three notes under `key`.
    void makeEncryptedDatabase(const MasterKey& key, const QString& in = {}) const {
        configureSqlCipherNow();
        auto connection = SqlConnection::open(path(QStringLiteral("idealoom.db"), in));
        applyRawKey(*connection, key);
        connection->executeScript(QStringLiteral(
            "CREATE TABLE notes(id TEXT PRIMARY KEY, body TEXT);"
            "INSERT INTO notes VALUES('a','first'),('b','second'),('c','third');"));
    }

    // The notes of idealoom.db read under `key` (none: without a key); -1 when it does not open.
    int noteCount(const MasterKey* key, const QString& in = {}) const {
        try {
            configureSqlCipherNow();
            auto connection = SqlConnection::open(path(QStringLiteral("idealoom.db"), in));
            if (key)
                applyRawKey(*connection, *key);
            return static_cast<int>(connection->select(QStringLiteral("SELECT count(*) FROM notes")).front().at(0).toInteger());
        } catch (const std::exception&) {
            return -1;
        }
    }

    // Every later fault point throws as well, so nothing after the first one runs: a crash there.
    void crashAt(const std::string& step) {
        auto tripped = std::make_shared<bool>(false);
        encryption_fault_testing::setHook([step, tripped](std::string_view at) {
            if (*tripped || at == step) {
                *tripped = true;
                throw InjectedFault();
            }
        });
    }
    // Only the one point fails; what follows (a rollback) runs as it would after a disk error.
    void failAt(const std::string& step) {
        encryption_fault_testing::setHook([step](std::string_view at) {
            if (at == step)
                throw InjectedFault();
        });
    }
    void clearFaults() { encryption_fault_testing::setHook({}); }

    QString logText() const {
        QCoro::waitFor(flush());
        QString text;
        for (const QString& name : QDir(logs_.path()).entryList(QDir::Files)) {
            QFile file(QDir(logs_.path()).filePath(name));
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

    QString folder;
    MemorySecureStorage* storage = nullptr;

private:
    QTemporaryDir root_;
    QTemporaryDir logs_;
    std::unique_ptr<platform::PluginRegistry> registry_;
    platform::PluginRegistry* previousRegistry_ = nullptr;
};

}  // namespace idealoom::testing
