/*
 * Exercises the context limits kept for each provider, endpoint and model, first in memory and
 * then over a settings file. The rule tests seed a ContextLimits table, apply one rule and count
 * calls to its persist callback; the store tests compare the notifier's table with what the file
 * holds afterwards. A limit is three optional sizes, written throughout in the order proven,
 * ceiling, affordable. In the store tests the notifier starts loading by itself once built, so
 * settings have to be stored before it is constructed, and the event loop has to run before its
 * table can be checked.
 */
#include "ai/runtime/context_limits.h"

#include <gtest/gtest.h>

#include <QJsonObject>

#include "core/crypto/active_master_key.h"
#include "core/crypto/crypto_fixture.h"
#include "core/crypto/master_key.h"
#include "core/storage/app_settings_file.h"
#include "core/storage/settings_write_queue.h"
#include "support/async_helpers.h"

namespace idealoom {
namespace {

using Limit = std::optional<std::int64_t>;
constexpr auto noLimit = std::nullopt;

const QString kLimitKey = QStringLiteral("ollama|http://localhost:11434|qwen2.5:7b");

// One rule applied to an entry, and the entry it leaves.
struct RuleCase {
    // Doubles as the test's name suffix, so it must be unique in the suite and hold only letters,
    // digits and underscores.
    const char* name;
    ContextLimit before;
    // Takes the table by reference because the test builds a fresh one for each case and hands it
    // in.
    std::function<QCoro::Task<void>(ContextLimits&)> rule;
    ContextLimit after;
    // Expected calls to the persist callback: 1 when the rule changes the entry, 0 when it leaves
    // it as it was.
    int persists;
};

class ContextLimitRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ContextLimitRules, ChangeTheEntryAndPersistOnlyOnAChange) {
    int persists = 0;
    ContextLimits limits([&persists](ContextLimitTable) -> QCoro::Task<void> {
        ++persists;
        co_return;
    });
    // Seeding must not persist by itself: if replaceAll called the callback, the cases that expect
    // 0 would count 1.
    limits.replaceAll({{kLimitKey, GetParam().before}});
    testing::awaitTask(GetParam().rule(limits));
    EXPECT_EQ(limits.limitFor(kLimitKey), GetParam().after)
        << limits.limitFor(kLimitKey)->toString().toStdString();
    EXPECT_EQ(persists, GetParam().persists);
}

// These helpers capture their sizes by value, because the returned lambda is stored in a RuleCase
// and runs long after the helper has returned.
auto proven(std::int64_t n) {
    return [n](ContextLimits& l) { return l.noteProven(kLimitKey, n); };
}
auto failed(std::int64_t n) {
    return [n](ContextLimits& l) { return l.noteFailed(kLimitKey, n); };
}
// Without an affordable size the rule picks the next size below n itself (16384 gives 12288); with
// one, that size is what gets stored.
auto spilled(std::int64_t n, Limit affordable = noLimit) {
    return [n, affordable](ContextLimits& l) { return l.noteSpilled(kLimitKey, n, affordable); };
}

// The numbers fit a step of 4096. A failure at 8192 sets the ceiling to 8192 - 4096 = 4096, and a
// failure or spill at 4096 stays at 4096 instead of reaching 0. Proven only rises, and lifts a
// lower ceiling or affordable size with it, while a null one stays null. Ceiling and affordable
// only come down under failures and spills: a failure at 16384 leaves a ceiling of 4096 alone, and
// so does a spill to 12288 with an affordable size of 4096.
INSTANTIATE_TEST_SUITE_P(
    Examples, ContextLimitRules,
    ::testing::Values(
        RuleCase{"provenRaisesALowCeiling", {noLimit, 4096, noLimit}, proven(8192), {8192, 8192, noLimit}, 1},
        RuleCase{"provenBelowKnownChangesNothing",
                 {16384, noLimit, noLimit},
                 proven(8192),
                 {16384, noLimit, noLimit},
                 0},
        RuleCase{"provenRaisesAffordable", {4096, noLimit, 4096}, proven(8192), {8192, noLimit, 8192}, 1},
        RuleCase{"failedSetsACeilingOneStepDown", {}, failed(8192), {noLimit, 4096, noLimit}, 1},
        RuleCase{
            "failedNeverBelowOneStep", {noLimit, 4096, noLimit}, failed(4096), {noLimit, 4096, noLimit}, 0},
        RuleCase{"failedHigherKeepsTheLowerCeiling",
                 {noLimit, 4096, noLimit},
                 failed(16384),
                 {noLimit, 4096, noLimit},
                 0},
        RuleCase{"spilledOneRungDown", {}, spilled(16384), {noLimit, noLimit, 12288}, 1},
        RuleCase{"spilledToTheGivenSize",
                 {noLimit, noLimit, 12288},
                 spilled(16384, 8192),
                 {noLimit, noLimit, 8192},
                 1},
        RuleCase{
            "spilledNeverBelowOneStep", {noLimit, noLimit, 8192}, spilled(4096), {noLimit, noLimit, 4096}, 1},
        RuleCase{"spilledHigherChangesNothing",
                 {noLimit, noLimit, 4096},
                 spilled(16384, 12288),
                 {noLimit, noLimit, 4096},
                 0}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The first call drops the ceiling of 12288, keeps the proven 8192 and answers true; the second
// call for the same key answers false. The persist count stays 0, so a reprobe does not touch what
// is stored.
TEST(ContextLimitRulesReprobe, OncePerKeyAndRunClearingTheCeilingInMemoryOnly) {
    int persists = 0;
    ContextLimits limits([&persists](ContextLimitTable) -> QCoro::Task<void> {
        ++persists;
        co_return;
    });
    limits.replaceAll({{kLimitKey, {8192, 12288, noLimit}}});
    EXPECT_TRUE(limits.allowReprobe(kLimitKey));
    EXPECT_EQ(limits.limitFor(kLimitKey), (ContextLimit{8192, noLimit, noLimit}));
    EXPECT_FALSE(limits.allowReprobe(kLimitKey));
    EXPECT_EQ(persists, 0);
}

struct KeyCase {
    const char* name;
    QString baseUrl;
    QString model;
    QString key;
};

class ContextLimitKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ContextLimitKey, NormalisesTheEndpointButNotTheModel) {
    EXPECT_EQ(contextLimitKey(GetParam().baseUrl, GetParam().model, "ollama"), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(Forms, ContextLimitKey,
                         ::testing::Values(KeyCase{"default", "http://localhost:11434/v1", "qwen2.5:7b",
                                                   kLimitKey},
                                           KeyCase{"blanksSlashesCaseAndV1", "  HTTP://LocalHost:11434/V1/ ",
                                                   " qwen2.5:7b ", kLimitKey},
                                           KeyCase{"modelCaseKept", "http://localhost:11434", "Qwen2.5:7b",
                                                   "ollama|http://localhost:11434|Qwen2.5:7b"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(ContextLimitForms, JsonHoldsOnlyKnownFieldsAndTextShowsNulls) {
    const ContextLimit limit{8192, noLimit, 12288};
    EXPECT_EQ(limit.toJson(), (QJsonObject{{"proven", 8192}, {"affordable", 12288}}));
    EXPECT_EQ(limit.toString(), "ContextLimit(proven: 8192, ceiling: null, affordable: 12288)");
    // A null argument means "keep", so 8192 and 12288 survive here and passing null can't clear a
    // field.
    EXPECT_EQ(limit.copyWith(noLimit, 4096), (ContextLimit{8192, 4096, 12288}));
    // The fourth argument clears the ceiling and wins over the 4096 passed in the same call.
    EXPECT_EQ(limit.copyWith(noLimit, 4096, noLimit, true), (ContextLimit{8192, noLimit, 12288}));
}

// The notifier over a real settings file in a temporary data folder.
class ContextLimitsStore : public testing::CryptoFixture {
protected:
    // The base fixture is set up first, then a fixed 32-byte key is made active, so it is in place
    // before a test body reads or writes settings.
    void SetUp() override {
        CryptoFixture::SetUp();
        std::array<unsigned char, 32> bytes;
        bytes.fill(3);
        ActiveMasterKey::set(MasterKey::fromBytes(bytes));
    }
    // Blocks until the write is finished, so a notifier built next finds the settings in place.
    void store(const QJsonObject& settings) { testing::awaitTask(AppSettingsFile::write(settings)); }
    QJsonObject stored() { return testing::awaitTask(AppSettingsFile::read()); }
    // The load completes through the event loop, so the loop is pumped here, for at most 50 rounds
    // of about 10 ms; a load that never ends fails the assertion instead of hanging. The ASSERT
    // returns from this helper only, not from the calling test.
    static void waitUntilLoaded(ContextLimitsNotifier& notifier) {
        for (int round = 0; round < 50 && !notifier.isLoaded(); ++round)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(notifier.isLoaded());
    }
};

const QString kLmKey = QStringLiteral("lmstudio|http://localhost:1234|qwen/qwen2.5-7b");

// Of the four stored members two survive. The Ollama entry loses its ceiling but keeps proven
// 8192, the LM Studio entry keeps its ceiling, an entry whose only field is not a number is
// dropped, and so is a member that is not an object.
TEST_F(ContextLimitsStore, LoadsTheStoredTableDroppingOllamaCeilingsOnly) {
    store({{"ai_model", "qwen2.5:7b"},
           {"ai_context_limits", QJsonObject{{kLimitKey, QJsonObject{{"proven", 8192}, {"ceiling", 12288}}},
                                             {kLmKey, QJsonObject{{"ceiling", 8192}}},
                                             {"broken|x|y", QJsonObject{{"proven", "lots"}}},
                                             {"not-an-object", 3}}}});
    ContextLimitsNotifier notifier;
    waitUntilLoaded(notifier);
    EXPECT_EQ(notifier.limitFor(kLimitKey), (ContextLimit{8192, noLimit, noLimit}));
    EXPECT_EQ(notifier.limitFor(kLmKey), (ContextLimit{noLimit, 8192, noLimit}));
    EXPECT_FALSE(notifier.limitFor("broken|x|y").has_value());
    EXPECT_EQ(notifier.value().size(), 2u);
    EXPECT_TRUE(logText().contains("[fit] dropping the stale Ollama ceiling 12288 on " + kLimitKey));
    // Loading writes nothing.
    EXPECT_TRUE(
        stored().value("ai_context_limits").toObject().value(kLimitKey).toObject().contains("ceiling"));
}

TEST_F(ContextLimitsStore, AChangeIsWrittenBesideTheOtherSettings) {
    store({{"ai_model", "qwen2.5:7b"}, {"ai_context_limits", QJsonObject{{kLmKey, QJsonObject{{"ceiling", 8192}}}}}});
    ContextLimitsNotifier notifier;
    waitUntilLoaded(notifier);
    // Waiting for this task is enough for the change to be in the file when it is read back on the
    // next line.
    testing::awaitTask(notifier.noteProven(kLimitKey, 16384));
    const QJsonObject settings = stored();
    EXPECT_EQ(settings.value("ai_model").toString(), "qwen2.5:7b");
    // The whole table is written, not just the changed entry: the LM Studio ceiling loaded earlier
    // is still there beside the new one.
    EXPECT_EQ(
        settings.value("ai_context_limits").toObject(),
        (QJsonObject{{kLimitKey, QJsonObject{{"proven", 16384}}}, {kLmKey, QJsonObject{{"ceiling", 8192}}}}));
    EXPECT_EQ(notifier.value().at(kLimitKey), (ContextLimit{16384, noLimit, noLimit}));
}

// Hands the turn out to the test, which blocks the notifier's load for as long as it keeps the
// object alive.
QCoro::Task<SettingsWriteQueue::Turn> holdTheSettingsFile() { co_return co_await SettingsWriteQueue::acquire(); }

// Rules noted while the stored table is still loading reach it, and the stored entries survive.
TEST_F(ContextLimitsStore, RulesNotedBeforeTheLoadAreMergedIntoTheStoredTable) {
    store({{"ai_context_limits", QJsonObject{{kLmKey, QJsonObject{{"ceiling", 8192}}},
                                             {kLimitKey, QJsonObject{{"proven", 16384}}}}}});
    // Kept in an optional so that reset() can give the turn back in the middle of the test.
    std::optional<SettingsWriteQueue::Turn> held(testing::awaitTask(holdTheSettingsFile()));
    ContextLimitsNotifier notifier;
    // Gives the load every chance to run, so the next check shows that it is really waiting for
    // the turn.
    testing::drainEvents();
    ASSERT_FALSE(notifier.isLoaded());

    const QString fresh = QStringLiteral("ollama|http://localhost:11434|mistral:7b");
    // These tasks finish while the turn is still held, so noting a rule must not wait for the
    // settings file.
    testing::awaitTask(notifier.noteProven(fresh, 8192));        // a new entry
    testing::awaitTask(
        notifier.noteProven(kLimitKey, 8192));  // below the stored proven: no change once merged
    testing::awaitTask(notifier.limits().noteFailed(kLmKey, 16384));  // above the stored ceiling: no change
    EXPECT_EQ(notifier.value().size(), 3u);  // the working table, before the stored one is in

    // From here the load can read the file and merge the three noted rules into it.
    held.reset();
    waitUntilLoaded(notifier);
    // Lets pending work, such as writing the merged table, run before the file is compared below.
    testing::drainEvents();
    // The rules are applied on top of the stored entries: proven stays at the stored 16384 against
    // the noted 8192, and the stored ceiling of 8192 stays because a failure at 16384 would only
    // give 12288.
    const ContextLimitTable expected{{fresh, {8192, noLimit, noLimit}},
                                     {kLimitKey, {16384, noLimit, noLimit}},
                                     {kLmKey, {noLimit, 8192, noLimit}}};
    EXPECT_EQ(notifier.value(), expected);
    EXPECT_EQ(stored().value("ai_context_limits").toObject(),
              (QJsonObject{{fresh, QJsonObject{{"proven", 8192}}},
                           {kLimitKey, QJsonObject{{"proven", 16384}}},
                           {kLmKey, QJsonObject{{"ceiling", 8192}}}}));
}

// A string where the table should be still counts as a finished load, so the notifier becomes
// usable with no entries.
TEST_F(ContextLimitsStore, AMissingOrMalformedMemberLeavesTheTableEmpty) {
    store({{"ai_context_limits", "nonsense"}});
    ContextLimitsNotifier notifier;
    waitUntilLoaded(notifier);
    EXPECT_TRUE(notifier.value().empty());
}

}  // namespace
}  // namespace idealoom
