/*
 * Keeps the undo and redo lists of one map and moves commands between them. Every entry gets a
 * fresh serial when push, undo or redo puts it in a list, and the returned Move names that serial.
 * If queued writes fail later, the caller hands the Move back, and the serials show which entries
 * came after it and have to go.
 */
#include "document/commands/command_stack.h"

#include <algorithm>

namespace idealoom {

CommandStack::Entry CommandStack::moved(std::shared_ptr<EditorCommand> command) {
    // Counting starts at 1, so the serial 0 of an empty Move matches no entry.
    return {std::move(command), ++serial_};
}

CommandStack::Move CommandStack::push(std::shared_ptr<EditorCommand> command) {
    command->execute();
    undoList_.push_back(moved(std::move(command)));
    // Taken before the listeners, who may push again.
    const Move move{undoList_.back().command.get(), serial_};
    // With a limit of 100, the 101st push drops the oldest entry.
    while (int(undoList_.size()) > limit_)
        undoList_.pop_front();
    redoList_.clear();
    notify();
    return move;
}

CommandStack::Move CommandStack::undo() {
    if (undoList_.empty())
        return {};
    // Commands are all or nothing: one whose undo failed still holds its edit, so it stays.
    undoList_.back().command->undo();
    redoList_.push_back(moved(std::move(undoList_.back().command)));
    undoList_.pop_back();
    const Move move{redoList_.back().command.get(), serial_};
    notify();
    return move;
}

CommandStack::Move CommandStack::redo() {
    if (redoList_.empty())
        return {};
    redoList_.back().command->execute();
    // No limit check is needed: undo and redo only pass entries between the lists and push empties
    // the redo list, so both together stay within the limit.
    undoList_.push_back(moved(std::move(redoList_.back().command)));
    redoList_.pop_back();
    const Move move{undoList_.back().command.get(), serial_};
    notify();
    return move;
}

// Example: A is pushed (serial 1), B is pushed (2), B is undone (3). If A's push then fails, B
// goes from the redo list because 3 > 1, and A is taken off the undo list.
void CommandStack::failedAfterwards(const Move& move, Undone what) {
    if (!move.command)
        return;
    const auto later = [&move](const Entry& entry) { return entry.movedAt > move.serial; };
    const auto same = [&move](const Entry& entry) {
        // The pointer is compared and not dereferenced, since the command may be destroyed by now;
        // the serial rules out a new command at the same address.
        return entry.movedAt == move.serial && entry.command.get() == move.command;
    };
    std::erase_if(undoList_, later);
    std::erase_if(redoList_, later);
    // With every later entry gone, the command of the move, if still there, is on top of its list.
    if (what == Undone::undo && !redoList_.empty() && same(redoList_.back())) {
        // The entry keeps its old serial, so a second report of this move no longer finds it on
        // the redo list and leaves it in place.
        undoList_.push_back(std::move(redoList_.back()));
        redoList_.pop_back();
    } else if (what != Undone::undo && !undoList_.empty() && same(undoList_.back())) {
        if (what == Undone::redo)
            redoList_.push_back(std::move(undoList_.back()));
        undoList_.pop_back();
    }
    notify();
}

void CommandStack::undoFailedAfterwards(const Move& move) {
    failedAfterwards(move, Undone::undo);
}

void CommandStack::pushFailedAfterwards(const Move& move) {
    failedAfterwards(move, Undone::push);
}

void CommandStack::redoFailedAfterwards(const Move& move) {
    failedAfterwards(move, Undone::redo);
}

void CommandStack::clear() {
    undoList_.clear();
    redoList_.clear();
    notify();
}

std::shared_ptr<EditorCommand> CommandStack::undoTop() const {
    return undoList_.empty() ? nullptr : undoList_.back().command;
}

std::shared_ptr<EditorCommand> CommandStack::redoTop() const {
    return redoList_.empty() ? nullptr : redoList_.back().command;
}

std::optional<QString> CommandStack::undoDescription() const {
    if (undoList_.empty())
        return std::nullopt;
    return undoList_.back().command->description();
}

std::optional<QString> CommandStack::redoDescription() const {
    if (redoList_.empty())
        return std::nullopt;
    return redoList_.back().command->description();
}

CommandStack::ListenerId CommandStack::addListener(Listener listener) {
    const ListenerId id = nextListenerId_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void CommandStack::removeListener(ListenerId id) {
    // Ids are not reused, so removing one twice does nothing the second time.
    auto it = std::find_if(listeners_.begin(), listeners_.end(), [id](const auto& entry) { return entry.first == id; });
    if (it != listeners_.end())
        listeners_.erase(it);
}

void CommandStack::notify() {
    // Listeners may add or remove listeners; that changes the next notification only.
    const auto snapshot = listeners_;
    for (const auto& [id, listener] : snapshot)
        listener();
}

}  // namespace idealoom
