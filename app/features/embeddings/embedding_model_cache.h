#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>

namespace idealoom {

// The cached model file could not be made or does not match its asset.
class EmbeddingModelFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The model file handed to the inference runtime, kept in a folder only this user can reach so
// that no other account can plant or truncate it. Safe on a worker thread.
class EmbeddingModelCache {
public:
    // The per-user cache folder for models (under the user's own cache location).
    static QString defaultFolder();

    // The path (native separators) of a file in `folder` that holds exactly `asset` (same size,
    // same SHA-256). A missing or differing file is replaced atomically; the result is checked
    // again before it is returned. Throws EmbeddingModelFileError.
    static QString ensureModelFile(const QString& folder, const QString& fileName, const QByteArray& asset);

    // Size and SHA-256 of the file equal the asset's.
    static bool matchesAsset(const QString& path, const QByteArray& asset);
};

}  // namespace idealoom
