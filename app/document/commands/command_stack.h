#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "document/commands/editor_command.h"

namespace idealoom {

// The per-map history: pushing executes; at most `limit` undo entries, the oldest dropped.
// Listeners are told synchronously after every change, from a copy of the listener list.
class CommandStack {
public:
    using Listener = std::function<void()>;
    using ListenerId = int;

    static constexpr int kDefaultLimit = 100;

    explicit CommandStack(int limit = kDefaultLimit) : limit_(limit) {}

    // A throwing execute() (push, redo) or undo() reaches the caller and leaves the history and the
    // listeners untouched: every command reverts its own partial writes before it throws, so the
    // command is still in the state its list says.
    void push(std::shared_ptr<EditorCommand> command);
    void undo();
    void redo();
    // The last undo's writes, queued (a batch's), failed and were taken back after undo()
    // returned: the command goes back where it was, still holding its edit.
    void undoFailedAfterwards();
    // The same for the last push: the command leaves the history.
    void pushFailedAfterwards();
    // The same for the last redo: the command goes back to the redo list.
    void redoFailedAfterwards();
    void clear();

    bool canUndo() const { return !undoList_.empty(); }
    bool canRedo() const { return !redoList_.empty(); }
    std::shared_ptr<EditorCommand> undoTop() const;
    std::shared_ptr<EditorCommand> redoTop() const;
    std::optional<QString> undoDescription() const;
    std::optional<QString> redoDescription() const;
    int undoCount() const { return int(undoList_.size()); }
    int redoCount() const { return int(redoList_.size()); }

    // The same callback added twice is called twice; each addition has its own id.
    ListenerId addListener(Listener listener);
    void removeListener(ListenerId id);

private:
    void notify();

    int limit_;
    std::deque<std::shared_ptr<EditorCommand>> undoList_;
    std::vector<std::shared_ptr<EditorCommand>> redoList_;
    std::vector<std::pair<ListenerId, Listener>> listeners_;
    ListenerId nextListenerId_ = 1;
};

}  // namespace idealoom
