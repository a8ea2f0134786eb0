#pragma once

#include <QString>
#include <qcoro/qcorotask.h>
#include <stdexcept>
#include <vector>

namespace idealoom {

// A text turned into a fixed-length vector of 32-bit floats.
using Embedding = std::vector<float>;

// An engine used before it could embed (not initialised, or its load failed); the text names why.
class EmbeddingStateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Turns texts into vectors. The owner calls initialize() once after creating an engine and
// dispose() when it drops it; calls are awaited one at a time on the interface thread.
class EmbeddingEngine {
public:
    virtual ~EmbeddingEngine() = default;

    // True when the engine can embed.
    virtual QCoro::Task<bool> initialize() = 0;
    virtual QCoro::Task<Embedding> embedText(QString text) = 0;
    virtual QCoro::Task<void> dispose() = 0;
};

}  // namespace idealoom
