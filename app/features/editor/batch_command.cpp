/*
 * Runs a list of editor commands as one, forwards for execute and backwards for undo. A failing
 * step does not stop the others: each failure is logged, and the first one is thrown again once
 * all steps have been tried. Callers must therefore expect an exception after the remaining steps
 * have run.
 */
#include "features/editor/batch_command.h"

#include <exception>
#include <typeinfo>

#include "core/logging/logger.h"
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

void runAll(const std::vector<std::shared_ptr<EditorCommand>>& steps, const QString& mode, const QString& label) {
    const int n = int(steps.size());
    int failures = 0;
    std::exception_ptr first;
    for (int i = 0; i < n; ++i) {
        // Taken as a reference so that typeid in the log line names the step's actual class, not
        // the base.
        EditorCommand& step = *steps[i];
        try {
            if (mode == QLatin1String("undo"))
                step.undo();
            else
                step.execute();
        } catch (...) {
            const auto error = std::current_exception();
            log(QStringLiteral("[batch] %1 failed on step %2/%3 (%4: %5) in \"%6\": %7")
                    .arg(mode)
                    .arg(i + 1)
                    .arg(n)
                    .arg(runtimeTypeName(typeid(step)), step.description(), label, errorText(error)));
            ++failures;
            if (!first)
                first = error;
        }
    }
    if (!first)
        return;
    // For three steps of which the second fails, the third still runs and this reports 1 of 3. The
    // log flush is started before the rethrow leaves the function.
    log(QStringLiteral("[batch] %1 of \"%2\" finished with %3 of %4 steps failed").arg(mode, label).arg(failures).arg(n));
    platform::spawnDetached(flush());
    std::rethrow_exception(first);
}

}  // namespace

// A null list becomes an empty one, so execute and undo can dereference it unchecked.
BatchCommand::BatchCommand(CommandList commands, QString label)
    : commands_(commands ? std::move(commands) : std::make_shared<std::vector<std::shared_ptr<EditorCommand>>>()),
      label_(std::move(label)) {}

void BatchCommand::execute() { runAll(*commands_, QStringLiteral("execute"), label_); }

void BatchCommand::undo() {
    const std::vector<std::shared_ptr<EditorCommand>> reversed(commands_->rbegin(), commands_->rend());
    runAll(reversed, QStringLiteral("undo"), label_);
}

}  // namespace idealoom
