#include "document/commands/command_stack.h"

#include <algorithm>

namespace idealoom {

void CommandStack::push(std::shared_ptr<EditorCommand> command) {
    command->execute();
    undoList_.push_back(std::move(command));
    while (int(undoList_.size()) > limit_)
        undoList_.pop_front();
    redoList_.clear();
    notify();
}

void CommandStack::undo() {
    if (undoList_.empty())
        return;
    // Commands are all or nothing: one whose undo failed still holds its edit, so it stays.
    undoList_.back()->undo();
    redoList_.push_back(std::move(undoList_.back()));
    undoList_.pop_back();
    notify();
}

void CommandStack::redo() {
    if (redoList_.empty())
        return;
    redoList_.back()->execute();
    undoList_.push_back(std::move(redoList_.back()));
    redoList_.pop_back();
    notify();
}

void CommandStack::undoFailedAfterwards() {
    if (redoList_.empty())
        return;
    undoList_.push_back(std::move(redoList_.back()));
    redoList_.pop_back();
    notify();
}

void CommandStack::pushFailedAfterwards() {
    if (undoList_.empty())
        return;
    undoList_.pop_back();
    notify();
}

void CommandStack::redoFailedAfterwards() {
    if (undoList_.empty())
        return;
    redoList_.push_back(std::move(undoList_.back()));
    undoList_.pop_back();
    notify();
}

void CommandStack::clear() {
    undoList_.clear();
    redoList_.clear();
    notify();
}

std::shared_ptr<EditorCommand> CommandStack::undoTop() const {
    return undoList_.empty() ? nullptr : undoList_.back();
}

std::shared_ptr<EditorCommand> CommandStack::redoTop() const {
    return redoList_.empty() ? nullptr : redoList_.back();
}

std::optional<QString> CommandStack::undoDescription() const {
    if (undoList_.empty())
        return std::nullopt;
    return undoList_.back()->description();
}

std::optional<QString> CommandStack::redoDescription() const {
    if (redoList_.empty())
        return std::nullopt;
    return redoList_.back()->description();
}

CommandStack::ListenerId CommandStack::addListener(Listener listener) {
    const ListenerId id = nextListenerId_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void CommandStack::removeListener(ListenerId id) {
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
