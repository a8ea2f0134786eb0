#pragma once

#include <QString>
#include <QStringList>
#include <exception>
#include <optional>

#include "parsers/mind_map_parser.h"

namespace idealoom {

// The notice after a good import: "Imported "<title>"" for one map, "Imported <n> maps from
// "<file>"" for several, followed by what the reading had to assume or leave out.
QString importSucceededText(const ParsedImport& parsed, const QString& fileName);
// The same from the titles of the maps stored.
QString importSucceededText(const QStringList& titles, const ImportReport& report, const QString& fileName);

// Whether the success notice says more than that the maps were imported, and so stays to be read.
bool importHasNotes(const ImportReport& report);

// "Import failed: " with the file's name when one was picked, the error's text and, for a file
// that looks damaged, what the user can do about it.
QString importFailedText(const std::optional<QString>& fileName, std::exception_ptr error);

}  // namespace idealoom
