#pragma once

#include <QString>
#include <stdexcept>

namespace idealoom {

// The one failure of the importers. The message is the user's text; the library import puts
// "Import failed: " in front of it.
class ImportError : public std::runtime_error {
public:
    enum class Kind {
        notAnArchive,     // the bytes are no readable ZIP archive
        missingContent,   // a required entry or element is absent
        encrypted,        // password-protected content
        tooLarge,         // beyond the bounds of reading outside input
        malformedText,    // not valid UTF-8
        malformedXml,
        malformedJson,
        outOfRange,       // a timestamp or a range number that no value can hold
        placeholder,      // XMind's warning stub instead of a map
    };

    ImportError(Kind kind, const QString& message);

    Kind kind() const noexcept { return kind_; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    Kind kind_;
};

}  // namespace idealoom
