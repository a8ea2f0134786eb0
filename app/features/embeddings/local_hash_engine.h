#pragma once

#include "features/embeddings/embedding_engine.h"
#include "features/embeddings/local_embedding_engine.h"

namespace idealoom {

// The default engine: the built-in hashing embedder behind the asynchronous interface.
class LocalHashEngine final : public EmbeddingEngine {
public:
    QCoro::Task<bool> initialize() override;
    QCoro::Task<Embedding> embedText(QString text) override;
    QCoro::Task<void> dispose() override;

    const LocalEmbeddingEngine& embedder() const { return embedder_; }

private:
    LocalEmbeddingEngine embedder_;
};

}  // namespace idealoom
