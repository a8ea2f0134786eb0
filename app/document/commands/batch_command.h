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
// edits commits once, not two thousand times. A long batch's first execute() is queued there
// (NodeStore::queueWrites): it returns before the steps ran, every statement through that
// database waits for them, and a failure drops the queue's transaction and is reported as a
// failed write. Its undo and redo run at once.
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
    void run(std::vector<std::shared_ptr<EditorCommand>> steps, const QString& mode, bool mayQueue) const;

    CommandList commands_;
    QString label_;
    bool executed_ = false;
};

}  // namespace idealoom
