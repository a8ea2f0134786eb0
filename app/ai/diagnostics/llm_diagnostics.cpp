/*
 * Tests whether a set of AI settings reaches a working model and publishes the progress as an
 * observable state. run() lists the server's models, judges endpoint, auth and model mostly from
 * that answer, then asks for a completion. Steps are written to the table of a Run, which
 * publish() copies into the state, and failStage() ends a run early. After each wait run() checks
 * that it is still current, by generation ticket, cancel token and disposal, so a replaced or
 * canceled run changes nothing. The text helpers turn results and errors into labels, sentences
 * and a report.
 */
#include "ai/diagnostics/llm_diagnostics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <algorithm>

#include "ai/messages/ai_error_text.h"
#include "ai/models/ai_failures.h"
#include "ai/models/known_providers.h"
#include "ai/models/model_registry.h"
#include "ai/requests/ai_service_provider.h"
#include "ai/runtime/local_runtime_client.h"
#include "ai/runtime/runtime_reply.h"
#include "core/logging/logger.h"
#include "core/util/exception_text.h"
#include "platform/async/clock_timer.h"
#include "platform/net/http_failure.h"
#include "platform/state/state_scope.h"

namespace idealoom {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Must follow the order of the enum values: run() fills its table from this list, and Run::at()
// uses the enum value as the index.
constexpr LlmDiagnosticStage kDiagnosticStages[] = {LlmDiagnosticStage::endpoint, LlmDiagnosticStage::auth,
                                                    LlmDiagnosticStage::model,
                                                    LlmDiagnosticStage::completion};

// The HTTP client's failure inside the error, if it is one.
std::optional<platform::HttpFailure> httpFailureIn(std::exception_ptr error) {
    // Rethrowing a null exception_ptr is undefined behaviour, and a listing that succeeded hands
    // in a null one.
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const platform::HttpFailure& failure) {
        return failure;
    } catch (...) {
        return std::nullopt;
    }
}

// "a/b/c" gives "c"; an id without a slash comes back whole.
QString lastSegment(const QString& id) { return id.section(QLatin1Char('/'), -1); }

// An exact match is enough for any provider. For lmstudio the prefix is also ignored on both
// sides, so a selected "x/model-7b" is found when the server lists just "model-7b".
bool containsModel(const QStringList& ids, const QString& model, const QString& providerId) {
    if (ids.contains(model))
        return true;
    if (providerId != QLatin1String("lmstudio"))
        return false;
    const QString wanted = lastSegment(model);
    return std::any_of(ids.begin(), ids.end(), [&](const QString& id) { return lastSegment(id) == wanted; });
}

std::optional<QJsonObject> jsonObjectOf(const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // Text that is not valid JSON parses to a null document, so it ends here just like a top-level
    // array.
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

}  // namespace

QString diagnosticStageName(LlmDiagnosticStage stage) {
    switch (stage) {
    case LlmDiagnosticStage::endpoint: return QStringLiteral("endpoint");
    case LlmDiagnosticStage::auth: return QStringLiteral("auth");
    case LlmDiagnosticStage::model: return QStringLiteral("model");
    case LlmDiagnosticStage::completion: return QStringLiteral("completion");
    }
    // Reached only for a value outside the enum. The switch has no default, so compilers can warn
    // when a new stage gets no name.
    return {};
}

QString diagnosticStatusName(LlmDiagnosticStatus status) {
    switch (status) {
    case LlmDiagnosticStatus::pending: return QStringLiteral("pending");
    case LlmDiagnosticStatus::running: return QStringLiteral("running");
    case LlmDiagnosticStatus::passed: return QStringLiteral("passed");
    case LlmDiagnosticStatus::failed: return QStringLiteral("failed");
    case LlmDiagnosticStatus::notChecked: return QStringLiteral("notChecked");
    }
    return {};
}

QString diagnosticPhaseName(LlmDiagnosticPhase phase) {
    switch (phase) {
    case LlmDiagnosticPhase::idle: return QStringLiteral("idle");
    case LlmDiagnosticPhase::running: return QStringLiteral("running");
    case LlmDiagnosticPhase::passed: return QStringLiteral("passed");
    case LlmDiagnosticPhase::failed: return QStringLiteral("failed");
    case LlmDiagnosticPhase::canceled: return QStringLiteral("canceled");
    }
    return {};
}

QString diagnosticStageLabel(LlmDiagnosticStage stage) {
    switch (stage) {
    case LlmDiagnosticStage::endpoint: return QStringLiteral("Endpoint reachable");
    case LlmDiagnosticStage::auth: return QStringLiteral("Authentication accepted");
    case LlmDiagnosticStage::model: return QStringLiteral("Model available");
    case LlmDiagnosticStage::completion: return QStringLiteral("Test reply received");
    }
    return {};
}

LlmDiagnosticsState LlmDiagnosticsState::copyWith(const Changes& changes) const {
    LlmDiagnosticsState next = *this;
    if (changes.phase)
        next.phase = *changes.phase;
    if (changes.stages)
        next.stages = *changes.stages;
    // The whole optional is copied, but only when it holds a value. An old failure therefore
    // survives a copy, which is why run() starts from a new state.
    if (changes.failedStage)
        next.failedStage = changes.failedStage;
    if (changes.friendlyError)
        next.friendlyError = changes.friendlyError;
    if (changes.rawError)
        next.rawError = changes.rawError;
    if (changes.elapsed)
        next.elapsed = *changes.elapsed;
    return next;
}

LlmDiagnosticStageResult LlmDiagnosticsState::stageFor(LlmDiagnosticStage stage) const {
    for (const LlmDiagnosticStageResult& result : stages) {
        if (result.stage == stage)
            return result;
    }
    return {stage, LlmDiagnosticStatus::pending, std::nullopt, std::nullopt};
}

QString LlmDiagnosticsState::toReportText() const {
    QString report = QStringLiteral("LLM connection test\n");
    // The address is appended rather than put through arg(), so a "%20" in it cannot be taken for
    // a placeholder.
    report += QStringLiteral("Base URL: ") + baseUrl + QLatin1Char('\n');
    report += QStringLiteral("Model: ") + model + QLatin1Char('\n');
    report += QStringLiteral("Result: %1 (%2 ms)\n").arg(diagnosticPhaseName(phase)).arg(elapsed.count());
    for (const LlmDiagnosticStageResult& result : stages) {
        report += QStringLiteral("- ") + diagnosticStageLabel(result.stage) + QStringLiteral(": ") +
                  diagnosticStatusName(result.status);
        if (result.substatus)
            report += QStringLiteral(" — ") + *result.substatus;
        report += QLatin1Char('\n');
    }
    if (friendlyError)
        report += QStringLiteral("Error: ") + *friendlyError + QLatin1Char('\n');
    if (rawError && !rawError->isEmpty())
        report += QStringLiteral("Raw: ") + *rawError + QLatin1Char('\n');
    return report;
}

QString msLabel(milliseconds duration) {
    if (duration.count() < 1000)
        return QStringLiteral("%1 ms").arg(duration.count());
    return secondsLabel(duration);
}

QString secondsLabel(milliseconds duration) {
    // Rounded to one decimal: 1999 ms gives "2.0 s" and 40 ms gives "0.0 s".
    return QString::number(double(duration.count()) / 1000.0, 'f', 1) + QStringLiteral(" s");
}

// --- texts and limits ---

QString diagnosticFailureText(std::exception_ptr error, const QStringList& models, const QString& baseUrl,
                              const QString& modelId, LlmDiagnosticStage stage) {
    using Kind = platform::HttpFailureKind;
    // This stage is explained from the model lists alone; the error is not looked at.
    if (stage == LlmDiagnosticStage::model) {
        QString text = QStringLiteral("Model \"") + modelId + QStringLiteral("\" is not available on this server. ");
        if (models.isEmpty())
            return text + QStringLiteral("It lists no models at all.");
        // At most eight ids are named. With eight the sentence just ends; with nine the last one
        // is replaced by an ellipsis.
        text += QStringLiteral("Available: ") + models.mid(0, 8).join(QStringLiteral(", "));
        if (models.size() > 8)
            text += QStringLiteral(", …");
        return text + QLatin1Char('.');
    }
    // Empty when the error is not an HTTP failure; the special cases below are then skipped and
    // the general text is used.
    const std::optional<platform::HttpFailure> http = httpFailureIn(error);
    if (stage == LlmDiagnosticStage::endpoint && http &&
        (http->kind() == Kind::connectionTimeout || http->kind() == Kind::connectionError || http->kind() == Kind::unknown))
        return QStringLiteral("Cannot reach ") + baseUrl +
               QStringLiteral(" — the server is not answering. Check the address, that the server is running, and that it "
                              "accepts connections from this device.");
    // The 10s is fixed wording, not read from a request budget, so a changed limit does not change
    // the sentence.
    if (stage == LlmDiagnosticStage::endpoint && http && http->kind() == Kind::receiveTimeout)
        return QStringLiteral("No answer within 10s — the server may still be loading the model, or the address may be wrong.");
    if (stage == LlmDiagnosticStage::completion && http && http->kind() == Kind::receiveTimeout)
        return QStringLiteral(
            "The server accepted the request and sent nothing back. The model may be too large for this machine, or the "
            "runtime may be wedged.");
    return friendlyAiError(error, baseUrl).message;
}

milliseconds diagnosticCompletionTimeout(const AiSettings& settings) {
    // A curated row with a load time-out of 120 s gives 150 s, so a model that uses its full load
    // time still has 30 s to reply.
    if (const std::optional<CuratedModel> row = curatedFor(settings.providerId, settings.model))
        return row->loadTimeout + std::chrono::seconds(30);
    return std::chrono::seconds(60);
}

// --- the notifier ---

struct LlmDiagnosticsNotifier::Run {
    // Compared with generation_ to tell whether a later run() or reset() has taken over.
    platform::Generation::Ticket ticket = 0;
    // The notifier keeps a copy in cancelToken_. isCurrent() relies on a cancel through that copy
    // being visible here.
    platform::CancelToken token;
    Clock::time_point start;
    AiSettings settings;
    // The working copy of the stages; changes reach watchers only through publish(), failStage()
    // or the final set in run().
    QList<LlmDiagnosticStageResult> table;

    // Valid only once run() has filled the table. Don't keep the reference across a publish: the
    // list is implicitly shared afterwards, and a write through an old reference would also alter
    // the published state.
    LlmDiagnosticStageResult& at(LlmDiagnosticStage stage) { return table[int(stage)]; }
};

LlmDiagnosticsNotifier::LlmDiagnosticsNotifier(std::shared_ptr<const AiService> service, LlmDiagnosticsOptions options,
                                               platform::DisposePolicy policy, platform::HttpClient http)
    : StateHolder(LlmDiagnosticsState{}, policy), service_(std::move(service)), options_(std::move(options)), http_(std::move(http)) {
    // Filled in once here so that later calls need no check; calling an empty std::function
    // throws.
    if (!options_.now)
        options_.now = [] { return Clock::now(); };
    if (!options_.completionTimeout)
        options_.completionTimeout = &diagnosticCompletionTimeout;
    // Cancelling the token also wakes or stops whatever the run waits for with it, and isCurrent()
    // keeps the run from writing afterwards.
    onDispose([this] {
        stopTicker();
        if (cancelToken_)
            cancelToken_->cancel(QStringLiteral("disposed"));
    });
}

LlmDiagnosticsNotifier::~LlmDiagnosticsNotifier() = default;

bool LlmDiagnosticsNotifier::isCurrent(const Run& run) const {
    // Each condition covers its own case: the ticket catches a replaced or reset run, while
    // cancel() leaves the generation alone and is noticed through the token.
    return !isDisposed() && generation_.isCurrent(run.ticket) && !run.token.isCancelled();
}

milliseconds LlmDiagnosticsNotifier::sinceStart(const Run& run) const {
    return std::chrono::duration_cast<milliseconds>(options_.now() - run.start);
}

void LlmDiagnosticsNotifier::publish(Run& run) {
    if (!isCurrent(run))
        return;
    set(value().copyWith({.stages = run.table, .elapsed = sinceStart(run)}));
}

void LlmDiagnosticsNotifier::stopTicker() {
    if (!ticker_)
        return;
    // deleteLater leaves the timer alive until control is back in the event loop, so it can be
    // stopped from within its own timeout. Clearing the pointer makes a second call do nothing.
    ticker_->stop();
    ticker_->deleteLater();
    ticker_ = nullptr;
}

// Ends the run in the phase failed, keeping the rows already decided. A failure at auth leaves
// endpoint passed, marks auth failed, and sets model and completion to notChecked.
void LlmDiagnosticsNotifier::failStage(Run& run, LlmDiagnosticStage stage, std::exception_ptr error, const QStringList& models) {
    if (!isCurrent(run))
        return;
    stopTicker();
    for (LlmDiagnosticStageResult& result : run.table) {
        if (result.status != LlmDiagnosticStatus::pending && result.status != LlmDiagnosticStatus::running)
            continue;
        result = {result.stage, result.stage == stage ? LlmDiagnosticStatus::failed : LlmDiagnosticStatus::notChecked,
                  std::nullopt, std::nullopt};
    }
    QString raw = friendlyAiError(error, run.settings.baseUrl, run.settings.providerId).details;
    // Errors without details of their own still get a raw text for the report.
    if (raw.isEmpty())
        raw = exceptionText(error, QStringLiteral("unknown error"));
    const QString friendly = diagnosticFailureText(error, models, run.settings.baseUrl, run.settings.model, stage);
    set(value().copyWith({.phase = LlmDiagnosticPhase::failed,
                          .stages = run.table,
                          .failedStage = stage,
                          .friendlyError = friendly,
                          .rawError = raw,
                          .elapsed = sinceStart(run)}));
}

QCoro::Task<void> LlmDiagnosticsNotifier::run(AiSettings settings) {
    // The notifier may be destroyed while the coroutine waits. This pointer then turns null,
    // whereas a plain this would dangle.
    QPointer<LlmDiagnosticsNotifier> self(this);
    stopTicker();
    // The earlier run is cancelled before the new token replaces it; afterwards there would be no
    // handle left to stop its requests.
    if (cancelToken_)
        cancelToken_->cancel(QStringLiteral("restart"));
    // Shared between this coroutine and the ticker's handler, so the Run stays valid for whichever
    // of the two lasts longer.
    auto run = std::make_shared<Run>();
    run->ticket = generation_.next();
    cancelToken_ = run->token;
    run->start = options_.now();
    run->settings = settings;
    for (const LlmDiagnosticStage stage : kDiagnosticStages)
        run->table.append({stage, LlmDiagnosticStatus::pending, std::nullopt, std::nullopt});

    // A new state instead of copyWith, because the failed stage and error texts of the previous
    // test could not be cleared by a copy.
    LlmDiagnosticsState fresh;
    fresh.phase = LlmDiagnosticPhase::running;
    fresh.stages = run->table;
    fresh.baseUrl = settings.baseUrl;
    fresh.model = settings.model;
    set(fresh);

    ticker_ = new platform::ClockTimer(this);
    connect(ticker_, &platform::ClockTimer::timeout, this, [this, run] {
        // A finished run still counts as current, as its ticket and token are unchanged. The phase
        // check is what keeps its elapsed time from growing.
        if (isCurrent(*run) && value().phase == LlmDiagnosticPhase::running)
            set(value().copyWith({.elapsed = sinceStart(*run)}));
    });
    ticker_->start(options_.tickInterval);

    // A copy of its own keeps the service alive through the waits even if the notifier goes away.
    const std::shared_ptr<const AiService> service = service_;
    // self has to be tested first, since isCurrent() reads members of the notifier.
    const auto alive = [&] { return self && self->isCurrent(*run); };

    // Endpoint: anything that answers with an HTTP status counts as reachable.
    run->at(LlmDiagnosticStage::endpoint).status = LlmDiagnosticStatus::running;
    publish(*run);
    const auto listedAt = options_.now();
    const ModelListResult listing = co_await service->listModels(settings);
    if (!alive())
        co_return;
    const std::optional<platform::HttpFailure> http = httpFailureIn(listing.error);
    // 0 stands for no HTTP answer. A refused connection thus fails the endpoint, while a 404
    // passes it and the run goes on with whatever models the listing holds.
    const int status = http ? http->statusCode() : 0;
    if (listing.error && status == 0) {
        failStage(*run, LlmDiagnosticStage::endpoint, listing.error);
        co_return;
    }
    const auto listDuration = std::chrono::duration_cast<milliseconds>(options_.now() - listedAt);
    run->at(LlmDiagnosticStage::endpoint) = {LlmDiagnosticStage::endpoint, LlmDiagnosticStatus::passed, msLabel(listDuration),
                                             listDuration};
    publish(*run);

    // Authentication has no request of its own; it is judged by the status the model listing
    // returned.
    if (status == 401 || status == 403) {
        failStage(*run, LlmDiagnosticStage::auth, listing.error);
        co_return;
    }
    run->at(LlmDiagnosticStage::auth).status = LlmDiagnosticStatus::passed;
    run->at(LlmDiagnosticStage::auth).substatus =
        settings.requiresApiKey() ? QStringLiteral("API key accepted") : QStringLiteral("no key required");
    publish(*run);

    run->at(LlmDiagnosticStage::model).status = LlmDiagnosticStatus::running;
    publish(*run);
    const std::optional<QStringList> ids = co_await availableModels(*run, listing.models);
    if (!alive())
        co_return;
    // Taken after the wait and the last publish, so at() has already detached the table from the
    // published copy before the writes below.
    LlmDiagnosticStageResult& model = run->at(LlmDiagnosticStage::model);
    // Without a list the model can be neither confirmed nor ruled out. The run continues, and the
    // completion shows whether the model answers.
    if (!ids) {
        model.status = LlmDiagnosticStatus::notChecked;
        model.substatus = settings.model;
    } else if (!containsModel(*ids, settings.model, settings.providerId)) {
        // failStage() builds the friendly sentence from the ids, so this message can only show up
        // in the raw text.
        const QString message = QStringLiteral("Selected \"") + settings.model + QStringLiteral("\". Server lists: ") +
                                ids->join(QStringLiteral(", "));
        failStage(*run, LlmDiagnosticStage::model, std::make_exception_ptr(AiPreflightException(message)), *ids);
        co_return;
    } else {
        model.status = LlmDiagnosticStatus::passed;
        model.substatus = settings.model;
    }
    publish(*run);

    run->at(LlmDiagnosticStage::completion).status = LlmDiagnosticStatus::running;
    publish(*run);
    const auto askedAt = options_.now();
    const milliseconds limit = options_.completionTimeout(settings);
    try {
        co_await service->probeCompletion(run->token, limit, settings);
    } catch (...) {
        // A cancelled request can end up here too. The check lets such a run finish quietly
        // instead of reporting a failed completion.
        if (!alive())
            co_return;
        failStage(*run, LlmDiagnosticStage::completion, std::current_exception());
        co_return;
    }
    if (!alive())
        co_return;
    const auto replyDuration = std::chrono::duration_cast<milliseconds>(options_.now() - askedAt);
    run->at(LlmDiagnosticStage::completion) = {LlmDiagnosticStage::completion, LlmDiagnosticStatus::passed,
                                               secondsLabel(replyDuration), replyDuration};
    publish(*run);
    // Stopped before the final state is set, so no tick follows the result.
    stopTicker();
    set(value().copyWith({.phase = LlmDiagnosticPhase::passed, .stages = run->table, .elapsed = sinceStart(*run)}));
}

// Picks the list that the model stage checks against. For lmstudio a non-empty native list wins
// over the one already fetched; if both are empty the result is nullopt, which run() shows as
// notChecked rather than failed.
QCoro::Task<std::optional<QStringList>> LlmDiagnosticsNotifier::availableModels(Run& run, const QStringList& listed) {
    if (run.settings.providerId == QLatin1String("lmstudio")) {
        const std::optional<QStringList> native = co_await lmStudioNativeModels(run);
        if (native && !native->isEmpty())
            co_return native;
    }
    if (listed.isEmpty())
        co_return std::nullopt;
    co_return listed;
}

QCoro::Task<std::optional<QStringList>> LlmDiagnosticsNotifier::lmStudioNativeModels(Run& run) {
    // Copied into the coroutine's frame, and no member is used after the wait, so the request can
    // outlast the notifier.
    platform::HttpClient http = http_;
    auto request = platform::HttpRequest::get(stripV1Suffix(AiService::normalizedBaseUrl(run.settings.baseUrl)) +
                                              QStringLiteral("/api/v0/models"));
    request.headers = AiService::headersFor(run.settings);
    request.budgets.connect = std::chrono::seconds(5);
    request.budgets.receive = std::chrono::seconds(10);
    request.bodyLimit = runtime_reply::modelListBodyLimit;
    // A cancelled run also drops this request. The result is then nullopt, and run() stops at its
    // next check.
    request.cancel = run.token;
    try {
        const platform::HttpResponse response = co_await http.send(std::move(request));
        const std::optional<QJsonObject> reply = jsonObjectOf(response.body);
        if (!reply || !reply->value(QStringLiteral("data")).isArray())
            co_return std::nullopt;
        QStringList ids;
        for (const QJsonValue& entry : reply->value(QStringLiteral("data")).toArray()) {
            const QJsonValue id = entry.toObject().value(QStringLiteral("id"));
            // Entries that are not objects, or whose id is not a string, are skipped without
            // rejecting the rest of the list.
            if (entry.isObject() && id.isString())
                ids << id.toString();
        }
        co_return ids;
    } catch (...) {
        // Any failure here only means falling back to the list already fetched; it never fails the
        // test.
        co_return std::nullopt;
    }
}

// Stops the run first and then publishes the canceled state itself, because the run's own
// publish() is refused once its token is cancelled.
void LlmDiagnosticsNotifier::cancel() {
    stopTicker();
    if (cancelToken_) {
        cancelToken_->cancel(QStringLiteral("user"));
        cancelToken_.reset();
    }
    // A test that has already passed or failed keeps its result.
    if (value().phase != LlmDiagnosticPhase::running)
        return;
    QList<LlmDiagnosticStageResult> stages = value().stages;
    for (LlmDiagnosticStageResult& result : stages) {
        // Stages already decided stay as they are; the elapsed time also stays at its last
        // published value.
        if (result.status == LlmDiagnosticStatus::running || result.status == LlmDiagnosticStatus::pending)
            result.status = LlmDiagnosticStatus::notChecked;
    }
    set(value().copyWith({.phase = LlmDiagnosticPhase::canceled, .stages = stages}));
}

void LlmDiagnosticsNotifier::reset() {
    stopTicker();
    if (cancelToken_) {
        cancelToken_->cancel(QStringLiteral("reset"));
        cancelToken_.reset();
    }
    // Makes the ticket of any run still waiting out of date, so it cannot overwrite the idle state
    // set next.
    generation_.next();
    set(LlmDiagnosticsState{});
}

const platform::Provider<LlmDiagnosticsFamily> llmDiagnosticsProvider{[](platform::StateScope& scope) {
    // The factory holds the scope by reference, so the scope must outlive the family.
    return std::make_unique<LlmDiagnosticsFamily>([&scope](const int&) {
        return std::make_unique<LlmDiagnosticsNotifier>(aiServiceProvider.in(scope).value(), LlmDiagnosticsOptions{},
                                                        platform::DisposePolicy::autoDispose);
    });
}};

// The constant key gives all callers in a scope the same notifier.
LlmDiagnosticsNotifier& llmDiagnosticsIn(platform::StateScope& scope) { return llmDiagnosticsProvider.in(scope).get(0); }

const platform::Provider<SaveConnectionCheckHolder> saveConnectionCheckEnabledProvider{
    [] { return std::make_unique<SaveConnectionCheckHolder>(true); }};

}  // namespace idealoom
