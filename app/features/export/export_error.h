#pragma once

#include <QString>
#include <stdexcept>

namespace idealoom {

// A failed export step (the file-dialog service missing, the file not writable, the map not
// loadable); its text is shown to the user after "Export failed: ".
class ExportError : public std::runtime_error {
public:
    explicit ExportError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

}  // namespace idealoom
