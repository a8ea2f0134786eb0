#pragma once

#include <QString>
#include <QtGlobal>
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

    // One push, undo or redo, named again when the writes it queued fail after it returned; an
    // undo or redo of an empty list gives none.
    struct Move {
        const EditorCommand* command = nullptr;
        quint64 serial = 0;
    };

    // A throwing execute() (push, redo) or undo() reaches the caller and leaves the history and the
    // listeners untouched: every command reverts its own partial writes before it throws, so the
    // command is still in the state its list says.
    Move push(std::shared_ptr<EditorCommand> command);
    Move undo();
    Move redo();
    void clear();

    // The writes of that move (an undo, a push, a redo) failed and were rolled back: a pushed
    // command leaves the history, an undone one goes back to the undo list still holding its edit,
    // a redone one back to the redo list. Every entry moved since was made on a map the store no
    // longer holds, and its own undo or redo would write that map back: it leaves the history too.
    // A move already taken back, or whose command left the history, only does the latter.
    void undoFailedAfterwards(const Move& move);
    void pushFailedAfterwards(const Move& move);
    void redoFailedAfterwards(const Move& move);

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
    struct Entry {
        std::shared_ptr<EditorCommand> command;
        quint64 movedAt = 0;  // the serial of the move that put it in its list
    };
    enum class Undone { push, undo, redo };

    Entry moved(std::shared_ptr<EditorCommand> command);
    void failedAfterwards(const Move& move, Undone what);
    void notify();

    int limit_;
    std::deque<Entry> undoList_;
    std::vector<Entry> redoList_;
    quint64 serial_ = 0;
    std::vector<std::pair<ListenerId, Listener>> listeners_;
    ListenerId nextListenerId_ = 1;
};

}  // namespace idealoom
