/*
 * Builds the message of a JSON error from its parts and keeps those parts, so that an outer reader
 * or writer can rebuild the error with a longer path.
 */
#include "core/models/model_json_error.h"

namespace idealoom {

namespace {

std::string describe(ModelJsonError::Kind kind, const QString& typeName, const QString& path,
                     const QString& problem) {
    const QString verb = kind == ModelJsonError::Kind::unwritable ? QStringLiteral("Cannot write ")
                                                                  : QStringLiteral("Cannot read ");
    QString text = verb + typeName + QStringLiteral(": ");
    if (!path.isEmpty())
        text += path + QStringLiteral(": ");
    return (text + problem).toStdString();
}

}  // namespace

// The base class is initialised first, so describe() reads the strings before they are moved into
// the members.
ModelJsonError::ModelJsonError(Kind kind, QString typeName, QString path, QString problem)
    : std::runtime_error(describe(kind, typeName, path, problem)),
      kind_(kind),
      typeName_(std::move(typeName)),
      path_(std::move(path)),
      problem_(std::move(problem)) {}

// Called from the inside outwards, it puts `key` before the path: "style" and "dash" give
// "style.dash", while "attributes" and "[2].name" give "attributes[2].name" with no full stop. The
// outer type name replaces the inner one.
ModelJsonError ModelJsonError::within(const QString& outerTypeName, const QString& key) const {
    QString nested = key;
    if (!path_.isEmpty())
        nested += path_.startsWith(u'[') ? path_ : u'.' + path_;
    return ModelJsonError(kind_, outerTypeName, nested, problem_);
}

}  // namespace idealoom
