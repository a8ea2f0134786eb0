#pragma once

#include <QString>

namespace idealoom {

// One undoable edit of a map. execute() and undo() start their database writes and return at
// once; they alternate, beginning with execute(), any number of times.
class EditorCommand {
public:
    virtual ~EditorCommand() = default;
    virtual void execute() = 0;
    virtual void undo() = 0;
    // Imperative, short: "Rename node".
    virtual QString description() const = 0;
};

}  // namespace idealoom
