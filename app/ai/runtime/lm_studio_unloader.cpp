/*
 * Asks LM Studio's command-line tool to unload one model and reduces the outcome to true or false.
 * unload() looks the tool up, runs it under a time limit and takes exit code 0 as success. A
 * missing tool, a standard exception from the run or a time-out is logged and answered with false.
 */
#include "ai/runtime/lm_studio_unloader.h"

#include "ai/host/process_runner.h"
#include "ai/runtime/lms_locator.h"
#include "core/logging/logger.h"
#include "platform/async/time_limit.h"

namespace idealoom {

LmStudioUnloader::LmStudioUnloader(std::shared_ptr<ProcessRunner> runner, PlatformInfo platform, ToolLocator locateTool,
                                   std::chrono::milliseconds limit)
    : runner_(std::move(runner)), platform_(platform), locateTool_(std::move(locateTool)), limit_(limit) {
    if (!locateTool_)
        locateTool_ = [runner = runner_, platform]() { return resolveLmsExecutable(platform, *runner); };
}

LmStudioUnloader LmStudioUnloader::forHost() {
    return LmStudioUnloader(std::shared_ptr<ProcessRunner>(makeRealProcessRunner()), PlatformInfo::host());
}

QCoro::Task<bool> LmStudioUnloader::unload(QString identifier) const {
    // A blank identifier is refused before the lookup; any other is passed on as given, untrimmed.
    if (identifier.trimmed().isEmpty())
        co_return false;
    // Copied before the first suspension, so the unloader itself may be gone by the time the tool
    // answers.
    const auto runner = runner_;
    const auto locate = locateTool_;
    const auto limit = limit_;
    const std::optional<QString> tool = co_await locate();
    if (!tool) {
        logDebug(QStringLiteral("[lms] no CLI on this machine; cannot unload ") + identifier);
        co_return false;
    }
    const auto gaveUp = [&](const QString& failure) {
        logWarn(QStringLiteral("[lms] unload of %1 gave up after %2s: %3")
                    .arg(identifier)
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count())
                    .arg(failure));
    };
    std::optional<ProcessResult> result;
    try {
        const QStringList arguments{QStringLiteral("unload"), identifier};
        // The limit covers the run alone, not the search for the tool before it. An empty result
        // means that the time ran out.
        result = co_await platform::withTimeLimit(runner->run(*tool, arguments), limit);
    } catch (const std::exception& error) {
        gaveUp(runtimeTypeName(typeid(error)));
        co_return false;
    }
    if (!result) {
        gaveUp(QStringLiteral("time-out"));
        co_return false;
    }
    co_return result->exitCode == 0;
}

}  // namespace idealoom
