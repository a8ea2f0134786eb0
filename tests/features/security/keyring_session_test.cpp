/*
 * Checks that a master key put in the credential store can be read back, unlocks a later start and
 * is gone once forgotten. The fixture first proves with a probe entry that the store works, then
 * clears any remembered key so that a test begins without one. A simulated program start is a new
 * state scope with the active key cleared, so an unlock without a passphrase has to come from the
 * store.
 */
#include <QProcessEnvironment>

#include "core/crypto/secure_storage_client.h"
#include "core/storage/encryption_fixture.h"
#include "features/security/encryption_session.h"
#include "platform/state/state_scope.h"
#include "plugins/native_plugins.h"

// Against the real credential store of the runner's secure-storage plug-in (QtKeychain over the
// Secret Service). tests/run_with_keyring.sh provides a private D-Bus session with an unlocked
// gnome-keyring; anywhere else these tests skip and say why.
namespace idealoom::testing {
namespace {

class RealSecretServiceTest : public EncryptionFixture {
protected:
    void SetUp() override {
        EncryptionFixture::SetUp();
        const auto environment = QProcessEnvironment::systemEnvironment();
        if (environment.value(QStringLiteral("IDEALOOM_KEYRING_TESTS")) != QLatin1String("1"))
            GTEST_SKIP() << "Secret Service tests run only under tests/run_with_keyring.sh";
        if (environment.contains(QStringLiteral("IDEALOOM_KEYRING_UNAVAILABLE")))
            GTEST_SKIP() << "no Secret Service could be started: "
                         << environment.value(QStringLiteral("IDEALOOM_KEYRING_UNAVAILABLE")).toStdString();
        registry_ = std::make_unique<platform::PluginRegistry>();
        runner::registerNativePlugins(*registry_, nullptr);
        // Only a bare pointer is handed over; registry_ stays the owner and must outlive the
        // secure-storage calls.
        platform::PluginRegistry::current() = registry_.get();
        const QString probe = failureText(SecureStorageClient::write(QStringLiteral("idealoom_probe"), "x"));
        // An empty text means the write succeeded. The skip leaves SetUp here, but TearDown still
        // runs.
        if (!probe.isEmpty())
            GTEST_SKIP() << "no Secret Service could be started: " << probe.toStdString();
        failureText(SecureStorageClient::remove(QStringLiteral("idealoom_probe")));
        failureText(KeyManager::clearCache());
    }

    void TearDown() override {
        // Null when SetUp skipped before creating the registry; there is then no plug-in to call.
        if (registry_)
            failureText(KeyManager::clearCache());
        scope_.reset();
        EncryptionFixture::TearDown();
    }

    EncryptionSession& start() {
        // Replacing the scope destroys the previous one, so don't use a session reference from an
        // earlier call.
        scope_ = std::make_unique<platform::StateScope>();
        ActiveMasterKey::clear();
        EncryptionSession& session = encryptionSessionProvider.in(*scope_);
        // At most 10 s: the key derivation runs on a worker, and the machine may be busy.
        EXPECT_TRUE(QTest::qWaitFor([&] { return session.value().phase != EncryptionPhase::loading; }, 10000))
            << "still loading after 10 s";
        return session;
    }

    std::unique_ptr<platform::PluginRegistry> registry_;
    std::unique_ptr<platform::StateScope> scope_;
};

TEST_F(RealSecretServiceTest, RemembersVerifiesAndForgetsTheKey) {
    const auto key = settled(KeyManager::initialize(QStringLiteral("pass"), std::nullopt));
    const auto bytes = key->bytes();
    const QByteArray expected(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    settled(KeyManager::enableCache(key));
    EXPECT_TRUE(settled(KeyManager::isCacheEnabled()));
    const auto stored = settled(SecureStorageClient::read(kRememberedEntry));
    ASSERT_TRUE(stored);
    // The entry holds Base64 text, not raw bytes: 01 02 03 would be stored as "AQID".
    EXPECT_EQ(QByteArray::fromBase64(stored->toLatin1()), expected);

    // Without this the key could come from memory and the load would prove nothing about the
    // store.
    ActiveMasterKey::clear();
    const auto loaded = settled(KeyManager::tryLoadCachedKey());
    ASSERT_TRUE(loaded);
    const auto loadedBytes = loaded->bytes();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(loadedBytes.data()), static_cast<qsizetype>(loadedBytes.size())),
              expected);

    settled(KeyManager::clearCache());
    EXPECT_FALSE(settled(KeyManager::isCacheEnabled()));
}

TEST_F(RealSecretServiceTest, RememberedKeyUnlocksTheNextStartUntilLocked) {
    makePlaintextDatabase();
    EncryptionSession& first = start();
    settled(first.createPassphrase(QStringLiteral("pass"), std::nullopt, true));
    // Stop here if remembering failed, as the second start could not unlock.
    ASSERT_FALSE(first.value().rememberFailure);
    EncryptionSession& second = start();
    EXPECT_EQ(second.value().phase, EncryptionPhase::unlocked);
    EXPECT_EQ(noteCount(ActiveMasterKey::current().get()), 3);
    // Locking must also drop the stored key: start() clears only the one in memory, so a leftover
    // entry would unlock the third start.
    settled(second.lock());
    EXPECT_EQ(start().value().phase, EncryptionPhase::needsUnlock);
}

}  // namespace
}  // namespace idealoom::testing
