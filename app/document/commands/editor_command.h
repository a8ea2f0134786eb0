#pragma once

#include <QString>

namespace idealoom {

class AppDatabase;

// One undoable edit of a map. execute() and undo() start their database writes and return at
// once; they alternate, beginning with execute(), any number of times.
class EditorCommand {
public:
    virtual ~EditorCommand() = default;
    virtual void execute() = 0;
    virtual void undo() = 0;
    // Imperative, short: "Rename node".
    virtual QString description() const = 0;
    // The database the command writes through, when it writes through one: a batch of commands
    // runs in one transaction of it.
    virtual AppDatabase* writesTo() const { return nullptr; }
};

}  // namespace idealoom
