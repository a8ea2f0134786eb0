#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>

namespace idealoom {

// The data folder: where idealoom.db, the key header and the settings file live. One lookup
// answers for all of them, so they always sit side by side.

// The built-in lookup reads the preference "data_dir" (QSettings): missing or empty gives the
// per-user application-data folder, anything else is used exactly as stored and made with its
// parents. Throws std::runtime_error when that folder cannot be made.
QString defaultDataDirectory();

// Replaces the lookup (the data-folder service, or a test's temporary folder); empty restores the
// built-in one. Read at every use, never kept.
using DataDirectoryLookup = std::function<QString()>;
void setDataDirectoryLookup(DataDirectoryLookup lookup);

// The lookup's answer now, as a connection reads it when it opens.
QString dataDirectoryNow();
QCoro::Task<QString> resolveDataDirectory();

// Makes `path` with its parents when it is missing; the folder made for it is readable by its
// owner only (0700). An existing folder keeps its rights unless `tighten` is set (the program's own
// default folder). False when the folder cannot be made.
bool makePrivateFolder(const QString& path, bool tighten = false);

// The data folder, created with its parents when missing. Throws std::runtime_error when it can
// be neither found nor made.
QCoro::Task<QString> dataDirectory();

}  // namespace idealoom
