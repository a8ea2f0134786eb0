#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>

namespace idealoom {

// A model asset that is missing or unreadable.
class EmbeddingAssetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kVocabularyAsset = "assets/models/bert_vocab.txt";
inline constexpr const char* kModelAsset = "assets/models/embedding_model.onnx";

// The bytes of an asset key ("assets/models/…"), read from the data folder beside the program.
// Throws EmbeddingAssetError. Safe on a worker thread.
QByteArray readEmbeddingAsset(const QString& assetKey);

// The last "/" segment of an asset key: the file name it is cached under.
QString assetFileName(const QString& assetKey);

}  // namespace idealoom
