#pragma once

#include <QByteArray>
#include <optional>

#include "features/embeddings/embedding_engine.h"

namespace idealoom {

// The stored form of a vector: its floats one after another, 4 bytes little-endian IEEE single
// precision each, with no header.
QByteArray encodeEmbedding(const Embedding& vector);
// None for none, empty or a length that is not a multiple of 4; never fails otherwise.
std::optional<Embedding> decodeEmbedding(const std::optional<QByteArray>& bytes);

// In double precision; 0 for different lengths, an empty vector or a zero vector.
double cosineSimilarity(const Embedding& a, const Embedding& b);

}  // namespace idealoom
