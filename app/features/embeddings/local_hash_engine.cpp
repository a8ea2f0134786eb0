/*
 * Adapts the synchronous hashing embedder to the awaited engine interface; nothing is loaded or
 * released.
 */
#include "features/embeddings/local_hash_engine.h"

namespace idealoom {

QCoro::Task<bool> LocalHashEngine::initialize() { co_return true; }

QCoro::Task<Embedding> LocalHashEngine::embedText(QString text) { co_return embedder_.embedText(text); }

QCoro::Task<void> LocalHashEngine::dispose() { co_return; }

}  // namespace idealoom
