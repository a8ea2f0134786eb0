#pragma once

#include <QString>
#include <stdexcept>

namespace idealoom {

// The one failure of reading and writing the model's JSON forms. Its text names the type, the
// key path inside it and what was wrong: "Cannot read MindMapNode: style.bold: expected a JSON
// boolean, found a JSON string". Nothing is half-read: the whole read fails.
class ModelJsonError : public std::runtime_error {
public:
    enum class Kind {
        malformedText,  // not JSON at all, or not an object
        wrongKind,      // a value of the wrong JSON kind under a known key
        missingKey,     // a key without a default is missing or null
        badValue,       // the right kind but unusable (a date text that is no date)
        unwritable,     // writing: a value that JSON cannot hold (a non-finite real)
    };

    ModelJsonError(Kind kind, QString typeName, QString path, QString problem);

    Kind kind() const noexcept { return kind_; }
    const QString& typeName() const noexcept { return typeName_; }
    // Keys from the outermost object down, "attributes[2].key"; empty for the object itself.
    const QString& path() const noexcept { return path_; }
    const QString& problem() const noexcept { return problem_; }
    QString message() const { return QString::fromUtf8(what()); }

    // The same failure seen from an enclosing object: the inner path goes under `key`.
    ModelJsonError within(const QString& outerTypeName, const QString& key) const;

private:
    Kind kind_;
    QString typeName_;
    QString path_;
    QString problem_;
};

}  // namespace idealoom
