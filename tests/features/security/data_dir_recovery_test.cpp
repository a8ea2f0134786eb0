/*
 * Drives DataDirRecovery against a real EncryptionSession in the folder that EncryptionFixture
 * prepares. Each test builds its own recovery, mostly with a lambda in place of the folder
 * chooser, calls run and then settle, which turns the event loop until neither the session is
 * loading nor the recovery busy. Only then are the phase, the stored data_dir and the signal
 * counts checked. Errors that escape background work are collected in uncaught by a handler
 * installed for the length of one test.
 */
#include "features/security/data_dir_recovery.h"

#include <QSignalSpy>

#include "core/storage/encryption_fixture.h"
#include "features/security/encryption_session.h"
#include "platform/async/detached.h"
#include "platform/state/state_scope.h"

namespace idealoom::testing {
namespace {

class DataDirRecoveryTest : public EncryptionFixture {
protected:
    void SetUp() override {
        EncryptionFixture::SetUp();
        // The handler captures this, so TearDown has to replace it before the fixture object goes.
        platform::setUncaughtErrorHandler([this](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                uncaught.append(QString::fromUtf8(e.what()));
            }
        });
        session = &encryptionSessionProvider.in(scope);
        // No recovery exists yet, so this waits only for the session's first decision; signal
        // spies created later do not count it.
        settle();
    }
    void TearDown() override {
        // The pause may hold a reference to a Gate local to the test body, so it must not outlive
        // the test.
        encryption_session_testing::setDecisionPause({});
        platform::setUncaughtErrorHandler({});
        scope.reset();
        EncryptionFixture::TearDown();
    }
    void settle() {
        // At most 10 s: the key derivation and the recovery run on workers, and the machine may be busy.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return session->value().phase != EncryptionPhase::loading && !recoveryBusy(); }, 10000))
            << "still loading or recovering after 10 s";
    }
    bool recoveryBusy() const { return recovery && recovery->isBusy(); }

    platform::StateScope scope;
    EncryptionSession* session = nullptr;
    std::unique_ptr<DataDirRecovery> recovery;
    QStringList uncaught;
};

TEST_F(DataDirRecoveryTest, CancelledChooserChangesNothing) {
    recovery = std::make_unique<DataDirRecovery>(*session, [] { return std::optional<QString>(); });
    QSignalSpy phases(session, &EncryptionSession::changed);
    ASSERT_TRUE(recovery->run(DataDirRecovery::Action::chooseDirectory));
    settle();
    EXPECT_FALSE(recovery->isBusy());
    // Zero changes means the session did not even pass through loading.
    EXPECT_EQ(phases.count(), 0);
    EXPECT_FALSE(QSettings().contains(QStringLiteral("data_dir")));
}

TEST_F(DataDirRecoveryTest, ChosenFolderIsStoredAndDecidedAgain) {
    const QString other = QDir(folder).filePath(QStringLiteral("../other"));
    QDir().mkpath(other);
    makeEncryptedDatabase(*patternKey(2), other);
    recovery = std::make_unique<DataDirRecovery>(*session, [other] { return std::optional<QString>(other); });
    ASSERT_TRUE(recovery->run(DataDirRecovery::Action::chooseDirectory));
    settle();
    EXPECT_EQ(QSettings().value(QStringLiteral("data_dir")).toString(), other);
    // An empty folder would give needsSetup, so this phase shows that the decision was made in the
    // other folder.
    EXPECT_EQ(session->value().phase, EncryptionPhase::orphanedDatabase);
}

// One action at a time: while a retry waits in the start-up decision, nothing else starts.
TEST_F(DataDirRecoveryTest, BusyWhileAnActionRuns) {
    Gate gate;
    encryption_session_testing::setDecisionPause([&gate] { return passThrough(&gate); });
    // The chooser would answer /x at once; the last check, that data_dir is absent, shows the
    // refused call stored nothing.
    recovery = std::make_unique<DataDirRecovery>(*session, [] { return std::optional<QString>(QStringLiteral("/x")); });
    QSignalSpy busy(recovery.get(), &DataDirRecovery::busyChanged);
    ASSERT_TRUE(recovery->run(DataDirRecovery::Action::retry));
    EXPECT_TRUE(recovery->isBusy());
    EXPECT_FALSE(recovery->run(DataDirRecovery::Action::resetToDefault));
    EXPECT_FALSE(recovery->run(DataDirRecovery::Action::chooseDirectory));
    EXPECT_EQ(session->value().phase, EncryptionPhase::loading);
    gate.open();
    settle();
    EXPECT_FALSE(recovery->isBusy());
    // One signal for becoming busy and one for becoming idle; the two refused runs add none.
    EXPECT_EQ(busy.count(), 2);
    EXPECT_EQ(session->value().phase, EncryptionPhase::needsSetup);
    EXPECT_FALSE(QSettings().contains(QStringLiteral("data_dir")));
}

TEST_F(DataDirRecoveryTest, ResetWithoutStoredFolderStillDecidesAgain) {
    recovery = std::make_unique<DataDirRecovery>(*session);
    QSignalSpy changes(session, &EncryptionSession::changed);
    ASSERT_TRUE(recovery->run(DataDirRecovery::Action::resetToDefault));
    settle();
    EXPECT_GE(changes.count(), 2);  // loading, then the decision
    EXPECT_EQ(session->value().phase, EncryptionPhase::needsSetup);
}

TEST_F(DataDirRecoveryTest, FailureEndsBusyAndReachesUncaughtHandler) {
    recovery = std::make_unique<DataDirRecovery>(*session, []() -> std::optional<QString> {
        throw std::runtime_error("chooser broke");
    });
    ASSERT_TRUE(recovery->run(DataDirRecovery::Action::chooseDirectory));
    settle();
    EXPECT_FALSE(recovery->isBusy());
    EXPECT_EQ(uncaught, QStringList{QStringLiteral("chooser broke")});
    // run answers false while busy, so a true here proves the failed action released the recovery.
    EXPECT_TRUE(recovery->run(DataDirRecovery::Action::retry));
    settle();
}

}  // namespace
}  // namespace idealoom::testing
