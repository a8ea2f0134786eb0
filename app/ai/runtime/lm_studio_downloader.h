#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include "ai/host/platform_info.h"
#include "ai/runtime/local_runtime_client.h"
#include "platform/async/cancel_token.h"

namespace idealoom {

class ProcessRunner;

// Starts the stall timer of a download; tests pass one they fire by hand.
class WatchdogClock {
public:
    class Alarm {
    public:
        virtual ~Alarm() = default;
    };
    virtual ~WatchdogClock() = default;
    // Calls `ring` once after `timeout`, unless the alarm is dropped first.
    virtual std::unique_ptr<Alarm> start(std::chrono::milliseconds timeout, std::function<void()> ring) = 0;

    // Real time, through a single-shot timer.
    static std::shared_ptr<WatchdogClock> real();
};

// Downloads a model with LM Studio's command-line tool (`lms get <key> -y`) and reports the
// tool's terminal output as download progress. A download that brings no news for the stall
// time-out before its bytes are complete is stuck inside the LM Studio app: it ends as stalled
// and the tool is killed.
class LmStudioDownloader {
public:
    using ToolLocator = std::function<QCoro::Task<std::optional<QString>>()>;

    LmStudioDownloader(std::shared_ptr<ProcessRunner> runner, PlatformInfo platform,
                       std::chrono::milliseconds stallTimeout, std::shared_ptr<WatchdogClock> clock = WatchdogClock::real(),
                       ToolLocator locateTool = {});

    // A real runner, this machine and 300 s.
    static LmStudioDownloader forHost();

    // Items: "starting download of <key>", progress and status items, then exactly one of an error
    // item, a stalled error item, or the "success" item with done set. Nothing runs until the first
    // item is asked for; dropping the stream or cancelling the token kills the tool.
    QCoro::AsyncGenerator<PullProgress> download(QString modelKey, platform::CancelToken cancel = {});

    std::chrono::milliseconds stallTimeout() const { return stallTimeout_; }

private:
    std::shared_ptr<ProcessRunner> runner_;
    PlatformInfo platform_;
    std::chrono::milliseconds stallTimeout_;
    std::shared_ptr<WatchdogClock> clock_;
    ToolLocator locateTool_;
};

// The error of a download whose command-line tool is missing.
QString lmsMissingMessage();
// "5 minutes" for 300 s; whole minutes, else seconds.
QString describeDuration(std::chrono::milliseconds duration);
QString lmsStalledMessage(const QString& modelKey, std::chrono::milliseconds timeout);

}  // namespace idealoom
