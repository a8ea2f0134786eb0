#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <span>

#include "features/embeddings/embedding_engine.h"

namespace idealoom {

// A hashed bag of words with character trigrams: no vocabulary and no model file, the same vector
// for the same text on every machine. Synchronous and never failing.
class LocalEmbeddingEngine {
public:
    static constexpr int kDimension = 384;

    int dimension() const { return dimension_; }

    // Unit length, or all zeros for a text without letters or digits.
    Embedding embedText(const QString& text) const;

    // FNV-1a over UTF-16 code units: the whole 32 bits, and the 31-bit bucket hash.
    static std::uint32_t fnv1a(QStringView text);
    static std::uint32_t fnv1a32(QStringView text) { return fnv1a(text) & 0x7fffffffu; }
    // Four suffix rules (-ing, -ed, -es, -s), each applied to the previous one's result.
    static QString stem(QString word);
    // Adds ± weight to the bucket of h, in double precision, stored back as a float.
    static void accumulateFeature(std::span<float> vector, std::uint32_t h, double weight);

private:
    int dimension_ = kDimension;
};

}  // namespace idealoom
