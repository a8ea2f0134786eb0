/*
 * Runs LM Studio's command-line tool and turns what it prints into a stream of progress items.
 * download() finds the tool, then waits on one mailbox into which the output pump, the stall alarm
 * and the cancel callback all post, so that a single loop decides how the stream goes on or ends.
 * LmsProgressParser makes items of the text, and news from it restarts the alarm until the bytes
 * are complete. Leaving the loop by any path runs Finish, which stops the alarm, closes the
 * mailbox and cancels the tool.
 */
#include "ai/runtime/lm_studio_downloader.h"

#include <QTimer>
#include <variant>

#include "ai/host/mailbox.h"
#include "ai/host/process_runner.h"
#include "ai/runtime/lms_locator.h"
#include "ai/runtime/lms_progress_parser.h"
#include "platform/async/detached.h"

namespace idealoom {
namespace {

struct Chunk {
    QString text;
};
struct ToolFailed {
    std::exception_ptr error;
};
struct ToolEnded {};
struct WatchdogFired {};
struct ListenerCancelled {};
using DownloadEvent = std::variant<Chunk, ToolFailed, ToolEnded, WatchdogFired, ListenerCancelled>;
using DownloadBox = runtime_internal::Mailbox<DownloadEvent>;

// Owning the timer makes dropping the alarm enough to silence it: the QTimer and its connection go
// with it. It rings from the event loop of the thread that created it.
class TimerAlarm final : public WatchdogClock::Alarm {
public:
    TimerAlarm(std::chrono::milliseconds timeout, std::function<void()> ring) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, std::move(ring));
        timer_.start(timeout);
    }

private:
    QTimer timer_;
};

class RealWatchdogClock final : public WatchdogClock {
public:
    std::unique_ptr<Alarm> start(std::chrono::milliseconds timeout, std::function<void()> ring) override {
        return std::make_unique<TimerAlarm>(timeout, std::move(ring));
    }
};

// Feeds the tool's output into the download's mailbox until the tool ends.
QCoro::Task<void> pumpToolOutput(std::shared_ptr<ProcessRunner> runner, QString tool, QString modelKey,
                                 platform::CancelToken toolCancel, std::shared_ptr<DownloadBox> box) {
    // This coroutine runs detached, so an exception has no caller to reach. It is posted as an
    // event instead, and download() turns it into the error item.
    try {
        const QStringList arguments{QStringLiteral("get"), modelKey, QStringLiteral("-y")};
        auto output = runner->runStreaming(tool, arguments, toolCancel);
        for (auto it = co_await output.begin(); it != output.end(); co_await ++it)
            box->post(Chunk{*it});
        box->post(ToolEnded{});
    } catch (...) {
        box->post(ToolFailed{std::current_exception()});
    }
}

QString describeFailure(const std::exception_ptr& error, const QString& modelKey) {
    // The exception is rethrown to choose the text by its type. For the key "pub/m", exit code 1
    // and a blank message this gives "lms get pub/m failed (exit 1)."; a message that isn't blank
    // follows after a colon.
    try {
        std::rethrow_exception(error);
    } catch (const ProcessFailure& failure) {
        const QString message = failure.message().trimmed();
        const QString head = QStringLiteral("lms get %1 failed (exit %2)").arg(modelKey).arg(failure.errorCode());
        return message.isEmpty() ? head + QLatin1Char('.') : head + QStringLiteral(": ") + message;
    } catch (const std::exception& other) {
        return QStringLiteral("Could not run lms get: ") + QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("Could not run lms get: unknown error");
    }
}

PullProgress errorItem(QString error, bool stalled = false) {
    PullProgress item = PullProgress::failed(std::move(error));
    item.stalled = stalled;
    return item;
}

}  // namespace

std::shared_ptr<WatchdogClock> WatchdogClock::real() { return std::make_shared<RealWatchdogClock>(); }

LmStudioDownloader::LmStudioDownloader(std::shared_ptr<ProcessRunner> runner, PlatformInfo platform,
                                       std::chrono::milliseconds stallTimeout, std::shared_ptr<WatchdogClock> clock,
                                       ToolLocator locateTool)
    : runner_(std::move(runner)),
      platform_(platform),
      stallTimeout_(stallTimeout),
      clock_(clock ? std::move(clock) : WatchdogClock::real()),
      locateTool_(std::move(locateTool)) {
    // The default locator holds its own share of the runner, so copies of it still work after this
    // object is gone.
    if (!locateTool_) {
        locateTool_ = [runner = runner_, platform]() { return resolveLmsExecutable(platform, *runner); };
    }
}

LmStudioDownloader LmStudioDownloader::forHost() {
    return LmStudioDownloader(std::shared_ptr<ProcessRunner>(makeRealProcessRunner()), PlatformInfo::host(),
                              std::chrono::seconds(300));
}

QCoro::AsyncGenerator<PullProgress> LmStudioDownloader::download(QString modelKey, platform::CancelToken cancel) {
    // Copies, so that the stream does not depend on the downloader outliving it.
    const auto runner = runner_;
    const auto clock = clock_;
    const auto stallTimeout = stallTimeout_;
    const auto locate = locateTool_;

    const std::optional<QString> tool = co_await locate();
    if (!tool) {
        co_yield errorItem(lmsMissingMessage());
        co_return;
    }
    // A cancel during the lookup ends the stream without an item, before there is a mailbox or a
    // tool to clean up.
    if (cancel.isCancelled())
        co_return;

    auto box = std::make_shared<DownloadBox>();
    platform::CancelToken toolCancel;
    std::unique_ptr<WatchdogClock::Alarm> watchdog;
    bool transferComplete = false;
    const auto armWatchdog = [&] {
        watchdog.reset();
        if (!transferComplete)
            watchdog = clock->start(stallTimeout, [box] { box->post(WatchdogFired{}); });
    };
    // However the stream ends (also dropped by its listener), the tool goes and nothing more is read.
    struct Finish {
        std::shared_ptr<DownloadBox> box;
        platform::CancelToken toolCancel;
        // A reference, because armWatchdog replaces the alarm during the stream. Finish is
        // declared after the pointer and so is destroyed before it.
        std::unique_ptr<WatchdogClock::Alarm>& watchdog;
        ~Finish() {
            watchdog.reset();
            box->close();
            toolCancel.cancel(QStringLiteral("download finished"));
        }
    } finish{box, toolCancel, watchdog};
    QObject cancelContext;
    cancel.onCancelled(&cancelContext, [box](const QString&) { box->post(ListenerCancelled{}); });

    co_yield PullProgress::withStatus(QStringLiteral("starting download of ") + modelKey);
    // The alarm and the tool start only once the listener asks for a second item, so a stream
    // dropped at the first one never runs the tool.
    armWatchdog();
    platform::spawnDetached(pumpToolOutput(runner, *tool, modelKey, toolCancel, box));

    LmsProgressParser parser;
    for (;;) {
        const auto event = co_await box->next();
        if (!event || std::holds_alternative<ListenerCancelled>(*event))
            co_return;
        if (const auto* chunk = std::get_if<Chunk>(&*event)) {
            auto item = parser.consume(chunk->text);
            // Output without news leaves the alarm running, so a tool that keeps redrawing the
            // same percentage still counts as stalled.
            if (!item)
                continue;
            if (item->error) {
                // The tool is stopped before the item goes out, since the stream is suspended
                // there and the listener may never come back.
                toolCancel.cancel(QStringLiteral("the tool reported an error"));
                co_yield std::move(*item);
                co_return;
            }
            // Once this is set no new alarm starts, as the tool may work on silently after the
            // last byte. 100 of 100 from a percentage counts as much as equal byte counts.
            if (item->completed && item->total && *item->completed >= *item->total)
                transferComplete = true;
            co_yield std::move(*item);
            armWatchdog();
            continue;
        }
        if (const auto* failure = std::get_if<ToolFailed>(&*event)) {
            co_yield errorItem(describeFailure(failure->error, modelKey));
            co_return;
        }
        // Success means that the output ended without an exception; the last measured bytes play
        // no part.
        if (std::holds_alternative<ToolEnded>(*event)) {
            PullProgress success = PullProgress::withStatus(QStringLiteral("success"));
            success.done = true;
            co_yield success;
            co_return;
        }
        // The watchdog fired.
        toolCancel.cancel(QStringLiteral("no download progress"));
        co_yield errorItem(lmsStalledMessage(modelKey, stallTimeout), true);
        co_return;
    }
}

QString lmsMissingMessage() {
    return QStringLiteral(
        "LM Studio is installed but its command-line tool is not set up yet. Open the LM Studio app once — it "
        "installs `lms` on first launch — then press Retry.");
}

QString describeDuration(std::chrono::milliseconds duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    // The test for more than zero keeps 0 s from becoming "0 minutes". 300 s gives "5 minutes", 90
    // s "90 seconds", and 1500 ms, cut to whole seconds, "1 second".
    if (seconds > 0 && seconds % 60 == 0) {
        const auto minutes = seconds / 60;
        return QStringLiteral("%1 minute%2").arg(minutes).arg(minutes == 1 ? "" : "s");
    }
    return QStringLiteral("%1 second%2").arg(seconds).arg(seconds == 1 ? "" : "s");
}

QString lmsStalledMessage(const QString& modelKey, std::chrono::milliseconds timeout) {
    return QStringLiteral("LM Studio reported no download progress for ") + describeDuration(timeout) +
           QStringLiteral(". The transfer belongs to the LM Studio app, not to this one — open its Downloads panel, "
                          "cancel or retry the stalled ") +
           modelKey + QStringLiteral(" job there, then start this download again.");
}

}  // namespace idealoom
