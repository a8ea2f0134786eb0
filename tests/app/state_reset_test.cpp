/*
 * Checks that one reset of the global state scope drops each kind of program state listed in the
 * table at the end. A row gives a way to install its state and a way to see it through the
 * program's own calls. The single test body runs every row through the same steps: absent,
 * installed, present, reset, absent. Rows that install a hook share one call counter, which the
 * probing helpers set to zero before they look.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <array>
#include <functional>
#include <string_view>

#include "core/crypto/active_master_key.h"
#include "core/fs/atomic_file_write.h"
#include "core/fs/data_directory.h"
#include "core/storage/encryption_fault_point.h"
#include "core/storage/import_activity.h"
#include "features/update/program_assets.h"
#include "platform/state/state_scope.h"
#include "routes/routes.h"

namespace idealoom {
namespace {

// One kind of program state that lives in the state scope: how a test puts it there, and how the
// program would see that it is still there.
struct ScopedState {
    const char* name;
    std::function<void()> install;
    std::function<bool()> present;
};

// The rows that use this folder only compare path text, so it does not have to exist.
const QString kElsewhereFolder = QStringLiteral("/nonexistent/elsewhere");

// Tells whether a commit hook is in the way: a hook that answers false makes the write throw
// FileWriteError. The probe goes to its own temporary folder, so the data folder lookup plays no
// part.
bool writeGoesThrough() {
    QTemporaryDir folder;
    try {
        writeFileAtomically(folder.filePath(QStringLiteral("probe")), QByteArray("x"));
        return true;
    } catch (const FileWriteError&) {
        return false;
    }
}

// Counts the calls of the hooks a row installs.
int scopedHookCalls = 0;

bool faultHookFires() {
    // Without this, a call counted in an earlier probe would make a hook that is gone look
    // present.
    scopedHookCalls = 0;
    encryptionFaultPoint("probe");
    return scopedHookCalls > 0;
}

bool stopIsHeld() {
    scopedHookCalls = 0;
    stopImport();
    return scopedHookCalls > 0;
}

class StateResetTest : public ::testing::TestWithParam<ScopedState> {
protected:
    void SetUp() override { platform::StateScope::global().reset(); }
    void TearDown() override { platform::StateScope::global().reset(); }
};

TEST_P(StateResetTest, AResetOfTheScopeLeavesNothingBehind) {
    const ScopedState& state = GetParam();
    // This check and the one after the install give the last one its meaning: a `present` that
    // gave the same answer every time would fail one of them.
    ASSERT_FALSE(state.present()) << "a fresh scope holds none of it";
    state.install();
    ASSERT_TRUE(state.present());
    platform::StateScope::global().reset();
    EXPECT_FALSE(state.present());
}

INSTANTIATE_TEST_SUITE_P(
    MovedStatics, StateResetTest,
    ::testing::Values(
        ScopedState{"unlockedKey",
                    [] {
                        // Any fixed bytes will do, since the row only asks whether a key is in the
                        // slot.
                        std::array<unsigned char, MasterKey::kLength> bytes{};
                        bytes.fill(7);
                        ActiveMasterKey::set(MasterKey::fromBytes(bytes));
                    },
                    [] { return ActiveMasterKey::isUnlocked(); }},
        ScopedState{
            "fileWriteHook",
            [] { atomic_file_write_testing::setBeforeCommitHook([](const QString&) { return false; }); },
            [] { return !writeGoesThrough(); }},
        ScopedState{"encryptionStepHook",
                    [] { encryption_fault_testing::setHook([](std::string_view) { ++scopedHookCalls; }); },
                    faultHookFires},
        ScopedState{"dataFolderLookup", [] { setDataDirectoryLookup([] { return kElsewhereFolder; }); },
                    [] { return dataDirectoryNow() == kElsewhereFolder; }},
        ScopedState{"importActivityHolder",
                    [] { importActivity().set(ImportActivity{.stage = ImportActivity::Stage::reading}); },
                    [] { return importActivity().value().running(); }},
        ScopedState{"importStop", [] { setImportStop([] { ++scopedHookCalls; }); }, stopIsHeld},
        ScopedState{"routes",
                    [] { routes().mapScreen = [](const QString&, const QString&) { return nullptr; }; },
                    [] { return bool(routes().mapScreen); }},
        ScopedState{
            "assetsFolderOverride", [] { ProgramAssets::setFolderForTests(kElsewhereFolder); },
            [] { return ProgramAssets::filePath(QStringLiteral("a")).startsWith(kElsewhereFolder); }}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
