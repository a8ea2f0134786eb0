/*
 * Checks the order of steps when the program quits and frees the memory a model holds. A recorder
 * supplies the actions, notes each call in a list and throws at a chosen step, and the tests
 * compare that list with the expected one. Failures of the unload and the hide are swallowed,
 * while a failing report ends the sequence.
 */
#include "features/ai_chat/models/model_unloading.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <stdexcept>

#include "platform/state/state_scope.h"
#include "support/async_helpers.h"

namespace idealoom {
namespace {

enum class Fault { none, unloadThrows, hideThrows, bothThrow };

struct QuitCase {
    const char* name;
    Fault fault;
};

// Records every step the sequence takes, in order.
struct QuitRecorder {
    QStringList steps;
    Fault fault = Fault::none;
    // Compared with the bare step name, such as painted, without the report prefix used in the
    // list.
    QString failReportAt;

    // The lambdas keep a pointer to this recorder, so it has to outlive the sequence. Each step is
    // noted before it may throw, so a failing step still shows in the list.
    QuitActions actions() {
        QuitActions a;
        a.reportStep = [this](QString step) -> QCoro::Task<void> {
            steps << QStringLiteral("report ") + step;
            if (step == failReportAt)
                throw std::runtime_error("log is gone");
            co_return;
        };
        a.beforeClose = [this]() -> QCoro::Task<void> {
            steps << QStringLiteral("before close");
            co_return;
        };
        a.unloadModels = [this](platform::StateScope&) -> QCoro::Task<void> {
            steps << QStringLiteral("unload");
            if (fault == Fault::unloadThrows || fault == Fault::bothThrow)
                throw std::runtime_error("runtime hung up");
            co_return;
        };
        a.hideWindow = [this] {
            steps << QStringLiteral("hide");
            if (fault == Fault::hideThrows || fault == Fault::bothThrow)
                throw std::runtime_error("no window to hide");
        };
        a.destroyWindow = [this] { steps << QStringLiteral("destroy"); };
        return a;
    }
};

const QStringList kFullSequence{"report closing", "before close", "report painted", "unload", "report unloaded",
                                "hide", "report hidden", "destroy"};

class QuitSequence : public ::testing::TestWithParam<QuitCase> {};

// Whatever the unload and the hide do, every step runs and the window is destroyed.
TEST_P(QuitSequence, RunsEveryStepInOrder) {
    platform::StateScope scope;
    QuitRecorder recorder;
    recorder.fault = GetParam().fault;
    const auto outcome = testing::waitForOutcome(closeAfterFreeingModel(recorder.actions(), scope));
    // Even when both steps throw, no error reaches the caller and destroy still comes last.
    EXPECT_FALSE(outcome.error.has_value());
    EXPECT_EQ(recorder.steps, kFullSequence);
}

INSTANTIATE_TEST_SUITE_P(Faults, QuitSequence,
                         ::testing::Values(QuitCase{"nothingFails", Fault::none},
                                           QuitCase{"unloadFails", Fault::unloadThrows},
                                           QuitCase{"hideFails", Fault::hideThrows},
                                           QuitCase{"unloadAndHideFail", Fault::bothThrow}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QuitSequenceReport, FailingReportReachesTheCallerAndStopsThere) {
    platform::StateScope scope;
    QuitRecorder recorder;
    recorder.failReportAt = QStringLiteral("painted");
    const auto outcome = testing::waitForOutcome(closeAfterFreeingModel(recorder.actions(), scope));
    EXPECT_EQ(outcome.error, "log is gone");
    // The throwing report is the last entry: neither the unload nor the hide nor the destroy has
    // run.
    EXPECT_EQ(recorder.steps, (QStringList{"report closing", "before close", "report painted"}));
}

TEST(QuitSequenceReport, WithoutAGivenUnloadNothingIsContacted) {
    platform::StateScope scope;
    QuitRecorder recorder;
    QuitActions actions = recorder.actions();
    // An empty function skips the unload alone; the report that follows it is still made.
    actions.unloadModels = nullptr;
    const auto outcome = testing::waitForOutcome(closeAfterFreeingModel(std::move(actions), scope));
    EXPECT_FALSE(outcome.error.has_value());
    QStringList expected = kFullSequence;
    // removeAll compares whole entries, so the unloaded report stays in the list.
    expected.removeAll("unload");
    EXPECT_EQ(recorder.steps, expected);
}

}  // namespace
}  // namespace idealoom
