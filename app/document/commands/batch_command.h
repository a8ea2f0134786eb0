#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "document/commands/editor_command.h"

namespace idealoom {

using CommandList = std::shared_ptr<std::vector<std::shared_ptr<EditorCommand>>>;

// Several commands as one history entry. A failing step stops the run: the steps that finished
// are reverted in reverse order and the failure is rethrown, so the batch is all or nothing. The
// steps run in one transaction of the database they write through: a batch of two thousand
// edits commits once, not two thousand times. A long batch's execute() and undo() are queued
// there (NodeStore::queueWrites): they return before the steps ran, every statement through that
// database waits for them, and a failure drops the queue's transaction and is reported as a
// failed write; the caller awaits AppDatabase::queuedWritten to take it out of the history.
class BatchCommand final : public EditorCommand {
public:
    // The caller's list itself is kept, not a copy.
    BatchCommand(CommandList commands, QString label);

    void execute() override;
    void undo() override;
    QString description() const override { return label_; }
    AppDatabase* writesTo() const override;

    const CommandList& commands() const { return commands_; }

private:
    void run(std::vector<std::shared_ptr<EditorCommand>> steps, const QString& mode) const;

    CommandList commands_;
    QString label_;
};

}  // namespace idealoom
