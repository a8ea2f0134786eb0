#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace idealoom::runner {

// data/ and data/app.so are found beside the executable, never from the working folder.
QString dataDirFor(const QString& executableDir);
QString appLibraryPathFor(const QString& executableDir);

// The names the preference store (QSettings) and the per-user folders are made from; without an
// organisation name QSettings refuses every write. Call right after the application object exists.
void setApplicationIdentity();

// No core dump, for the whole life of the process: a dump would hold the master key and what it
// decrypted, also after a lock. Both limits go to 0, so nothing in the process can raise them again.
void forbidCoreDumps();

// The arguments without the program path, as UTF-8.
std::vector<QByteArray> utf8Arguments(const QStringList& arguments);

inline constexpr int kWindowX = 10;
inline constexpr int kWindowY = 10;
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 720;

}  // namespace idealoom::runner
