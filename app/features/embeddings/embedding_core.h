#pragma once

#include <QString>
#include <memory>

#include "features/embeddings/embedding_engine.h"

namespace idealoom {

inline constexpr const char* kOnnxEmbeddingModel = "all-minilm-l6-v2";
inline constexpr const char* kLocalHashEmbeddingModel = "local-hash-384";

// A new engine, not yet initialised: the ONNX engine for exactly "all-minilm-l6-v2"
// (case-sensitive), the 384-dimension hashing engine for every other name.
std::unique_ptr<EmbeddingEngine> createEmbeddingEngine(const QString& modelName);

// The plain, single-spaced form of a text that may hold HTML: what both engines see.
QString canonicalQueryText(const QString& text);

// Tags become spaces, the five common entities are decoded, whitespace is normalised.
QString stripHtml(const QString& html);
// Every run of whitespace becomes one space; both ends are trimmed.
QString normalizeWhitespace(const QString& text);

}  // namespace idealoom
