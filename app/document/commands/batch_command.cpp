#include "document/commands/batch_command.h"

#include <exception>
#include <typeinfo>

#include "core/logging/logger.h"
#include "core/storage/app_database.h"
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

// Runs the steps in order; when one fails, the steps that finished are reverted in reverse, so a
// failed batch leaves the map as it found it, and the failure goes on.
void runAll(const std::vector<std::shared_ptr<EditorCommand>>& steps, const QString& mode) {
    const bool undoing = mode == QLatin1String("undo");
    const int n = int(steps.size());
    for (int i = 0; i < n; ++i) {
        EditorCommand& step = *steps[i];
        try {
            if (undoing)
                step.undo();
            else
                step.execute();
        } catch (...) {
            const auto error = std::current_exception();
            log(QStringLiteral("[batch] %1 failed on step %2/%3 (%4): %5")
                    .arg(mode)
                    .arg(i + 1)
                    .arg(n)
                    .arg(stepName(step), errorText(error)));
            for (int done = i - 1; done >= 0; --done) {
                EditorCommand& finished = *steps[done];
                try {
                    if (undoing)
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
            log(QStringLiteral("[batch] %1 reverted its %2 finished steps").arg(mode).arg(i));
            log(QStringLiteral("[batch] %1 finished with 1 of %2 steps failed").arg(mode).arg(n));
            platform::spawnDetached(flush());
            std::rethrow_exception(error);
        }
    }
}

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
    inOneTransaction([this] { runAll(*commands_, QStringLiteral("execute")); });
}

void BatchCommand::undo() {
    const std::vector<std::shared_ptr<EditorCommand>> reversed(commands_->rbegin(), commands_->rend());
    inOneTransaction([&reversed] { runAll(reversed, QStringLiteral("undo")); });
}

void BatchCommand::inOneTransaction(const std::function<void()>& body) const {
    AppDatabase* database = writesTo();
    if (!database) {
        body();
        return;
    }
    database->inTransaction(body);
}

}  // namespace idealoom
