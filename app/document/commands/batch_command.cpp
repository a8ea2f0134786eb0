#include "document/commands/batch_command.h"

#include <QElapsedTimer>
#include <exception>
#include <optional>
#include <typeinfo>
#include <utility>

#include "core/logging/logger.h"
#include "core/storage/app_database.h"
#include "core/storage/node_store.h"
#include "platform/async/detached.h"

namespace idealoom {
namespace {

QString errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// A batch's label is the node's text, which stays out of the log; so does a nested batch's.
QString stepName(const EditorCommand& step) {
    if (const auto* batch = dynamic_cast<const BatchCommand*>(&step))
        return QStringLiteral("BatchCommand of %1 steps").arg(batch->commands()->size());
    return runtimeTypeName(typeid(step)) + QStringLiteral(": ") + step.description();
}

// From this many steps on, a batch's writes run in slices.
constexpr std::size_t slicedBatchSteps = 32;

// Runs the steps in order, in slices when given a budget; when one fails, the steps that finished
// are reverted in reverse, so a failed batch leaves the map as it found it, and the failure goes on.
class StepRun {
public:
    StepRun(std::vector<std::shared_ptr<EditorCommand>> steps, QString mode)
        : steps_(std::move(steps)), mode_(std::move(mode)), undoing_(mode_ == QLatin1String("undo")) {}

    // True once every step ran.
    bool runFor(std::optional<qint64> budgetMs) {
        QElapsedTimer clock;
        clock.start();
        const int n = int(steps_.size());
        while (next_ < n) {
            runStep(next_);
            ++next_;
            if (budgetMs && clock.elapsed() >= *budgetMs)
                break;
        }
        return next_ >= n;
    }

private:
    void runStep(int i) {
        const int n = int(steps_.size());
        EditorCommand& step = *steps_[i];
        try {
            if (undoing_)
                step.undo();
            else
                step.execute();
        } catch (...) {
            const auto error = std::current_exception();
            log(QStringLiteral("[batch] %1 failed on step %2/%3 (%4): %5")
                    .arg(mode_)
                    .arg(i + 1)
                    .arg(n)
                    .arg(stepName(step), errorText(error)));
            for (int done = i - 1; done >= 0; --done) {
                EditorCommand& finished = *steps_[done];
                try {
                    if (undoing_)
                        finished.execute();
                    else
                        finished.undo();
                } catch (...) {
                    logError(QStringLiteral("[batch] could not revert step %1/%2 (%3)")
                                 .arg(done + 1)
                                 .arg(n)
                                 .arg(stepName(finished)),
                             std::current_exception());
                }
            }
            log(QStringLiteral("[batch] %1 reverted its %2 finished steps").arg(mode_).arg(i));
            log(QStringLiteral("[batch] %1 finished with 1 of %2 steps failed").arg(mode_).arg(n));
            platform::spawnDetached(flush());
            std::rethrow_exception(error);
        }
    }

    std::vector<std::shared_ptr<EditorCommand>> steps_;
    QString mode_;
    bool undoing_;
    int next_ = 0;
};

}  // namespace

BatchCommand::BatchCommand(CommandList commands, QString label)
    : commands_(commands ? std::move(commands) : std::make_shared<std::vector<std::shared_ptr<EditorCommand>>>()),
      label_(std::move(label)) {}

AppDatabase* BatchCommand::writesTo() const {
    for (const auto& step : *commands_) {
        if (AppDatabase* database = step->writesTo())
            return database;
    }
    return nullptr;
}

void BatchCommand::execute() {
    run(*commands_, QStringLiteral("execute"));
}

void BatchCommand::undo() {
    run({commands_->rbegin(), commands_->rend()}, QStringLiteral("undo"));
}

void BatchCommand::run(std::vector<std::shared_ptr<EditorCommand>> steps, const QString& mode) const {
    auto run = std::make_shared<StepRun>(std::move(steps), mode);
    AppDatabase* database = writesTo();
    if (!database) {
        run->runFor(std::nullopt);
        return;
    }
    // A short batch takes less than a slice: it runs at once, and its failure reaches the caller.
    if (commands_->size() < slicedBatchSteps) {
        database->inTransaction([&run] { run->runFor(std::nullopt); });
        return;
    }
    // Thousands of row writes and their commit would hold the window: they go in slices, in one
    // transaction that commits after the last.
    database->nodes().queueWrites([run](std::optional<qint64> budgetMs) { return run->runFor(budgetMs); });
}

}  // namespace idealoom
