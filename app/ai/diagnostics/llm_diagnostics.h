#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "ai/models/ai_settings.h"
#include "ai/requests/ai_service.h"
#include "platform/async/cancel_token.h"
#include "platform/async/generation.h"
#include "platform/net/http_client.h"
#include "platform/state/family.h"
#include "platform/state/provider.h"
#include "platform/state/state_holder.h"

namespace idealoom {

namespace platform {
class ClockTimer;
}

// The four stages of the connection test, in the order it runs them.
enum class LlmDiagnosticStage { endpoint, auth, model, completion };
enum class LlmDiagnosticStatus { pending, running, passed, failed, notChecked };
enum class LlmDiagnosticPhase { idle, running, passed, failed, canceled };

// The names the report writes.
QString diagnosticStageName(LlmDiagnosticStage stage);
QString diagnosticStatusName(LlmDiagnosticStatus status);
QString diagnosticPhaseName(LlmDiagnosticPhase phase);
// "Endpoint reachable", "Authentication accepted", "Model available", "Test reply received".
QString diagnosticStageLabel(LlmDiagnosticStage stage);

struct LlmDiagnosticStageResult {
    LlmDiagnosticStage stage = LlmDiagnosticStage::endpoint;
    LlmDiagnosticStatus status = LlmDiagnosticStatus::pending;
    std::optional<QString> substatus;
    std::optional<std::chrono::milliseconds> elapsed;  // set when the endpoint or the completion passes

    bool operator==(const LlmDiagnosticStageResult&) const = default;
};

struct LlmDiagnosticsState {
    LlmDiagnosticPhase phase = LlmDiagnosticPhase::idle;
    QList<LlmDiagnosticStageResult> stages;  // one per stage while a test exists; empty when idle
    std::optional<LlmDiagnosticStage> failedStage;
    std::optional<QString> friendlyError;
    std::optional<QString> rawError;
    std::chrono::milliseconds elapsed{0};
    QString baseUrl;
    QString model;

    // Replaces what is given; baseUrl and model are kept, and no optional can be cleared.
    struct Changes {
        std::optional<LlmDiagnosticPhase> phase{};
        std::optional<QList<LlmDiagnosticStageResult>> stages{};
        std::optional<LlmDiagnosticStage> failedStage{};
        std::optional<QString> friendlyError{};
        std::optional<QString> rawError{};
        std::optional<std::chrono::milliseconds> elapsed{};
    };
    LlmDiagnosticsState copyWith(const Changes& changes) const;

    // The result of that stage, or a pending one when there is none.
    LlmDiagnosticStageResult stageFor(LlmDiagnosticStage stage) const;
    // The plain-text report the user copies.
    QString toReportText() const;

    bool operator==(const LlmDiagnosticsState&) const = default;
};

// Below a second "999 ms", from a second on "1.0 s" (whole milliseconds, the fraction dropped).
QString msLabel(std::chrono::milliseconds duration);
// Always seconds with one decimal: "0.4 s".
QString secondsLabel(std::chrono::milliseconds duration);

// The user's sentence for a failed stage.
QString diagnosticFailureText(std::exception_ptr error, const QStringList& models, const QString& baseUrl,
                              const QString& modelId, LlmDiagnosticStage stage);
// The curated model's load time-out plus 30 s; 60 s for a model outside the table.
std::chrono::milliseconds diagnosticCompletionTimeout(const AiSettings& settings);

// What a run measures time with and how long the completion may take; tests replace both.
struct LlmDiagnosticsOptions {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<std::chrono::milliseconds(const AiSettings&)> completionTimeout;
    std::chrono::milliseconds tickInterval{500};
};

// The connection test: whether the settings being edited reach a working model, stage by stage
// (endpoint, auth, model, completion), published as it goes. A run never fails: every failure
// ends in the phase failed. A run that was replaced, reset, canceled or disposed changes nothing.
class LlmDiagnosticsNotifier : public platform::StateHolder<LlmDiagnosticsState> {
    Q_OBJECT
public:
    // The program's notifier disposes itself once unwatched (llmDiagnosticsProvider); one made
    // directly lives as long as its owner.
    // The test asks through the request service, with the settings under test.
    explicit LlmDiagnosticsNotifier(std::shared_ptr<const AiService> service, LlmDiagnosticsOptions options = {},
                                    platform::DisposePolicy policy = platform::DisposePolicy::keepAlive,
                                    platform::HttpClient http = {});
    ~LlmDiagnosticsNotifier() override;

    // Completes when the run has ended.
    QCoro::Task<void> run(AiSettings settings);
    void cancel();
    void reset();

private:
    struct Run;

    bool isCurrent(const Run& run) const;
    void publish(Run& run);
    void failStage(Run& run, LlmDiagnosticStage stage, std::exception_ptr error, const QStringList& models = {});
    void stopTicker();
    QCoro::Task<std::optional<QStringList>> availableModels(Run& run, const QStringList& listed);
    QCoro::Task<std::optional<QStringList>> lmStudioNativeModels(Run& run);
    std::chrono::milliseconds sinceStart(const Run& run) const;

    std::shared_ptr<const AiService> service_;
    LlmDiagnosticsOptions options_;
    platform::HttpClient http_;
    std::optional<platform::CancelToken> cancelToken_;
    platform::ClockTimer* ticker_ = nullptr;
    platform::Generation generation_;
};

// One notifier while a view watches it: it disposes itself when the last watch goes, and the next
// use makes a fresh one (the family's only key is 0).
using LlmDiagnosticsFamily = platform::Family<int, LlmDiagnosticsNotifier>;
extern const platform::Provider<LlmDiagnosticsFamily> llmDiagnosticsProvider;
LlmDiagnosticsNotifier& llmDiagnosticsIn(platform::StateScope& scope);

// Whether Save checks the connection after saving: always.
using SaveConnectionCheckHolder = platform::StateHolder<bool>;
extern const platform::Provider<SaveConnectionCheckHolder> saveConnectionCheckEnabledProvider;

}  // namespace idealoom
