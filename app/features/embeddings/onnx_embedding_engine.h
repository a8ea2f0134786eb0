#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

#include "features/embeddings/embedding_engine.h"
#include "features/embeddings/word_piece_tokenizer.h"

namespace idealoom::platform {
class OnnxInference;
}

namespace idealoom {

// A model run that failed or did not give "sentence_embedding".
class EmbeddingRunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A sentence-embedding model run through the inference plug-in, fed by a WordPiece tokenizer: the
// model's "sentence_embedding" output is the vector, unpooled and unnormalised.
class OnnxEmbeddingEngine final : public EmbeddingEngine {
public:
    struct Options {
        // Empty: the registered plug-in of the running program.
        std::function<platform::OnnxInference*()> inference{};
        // Empty: the data folder beside the program.
        std::function<QByteArray(const QString& assetKey)> readAsset{};
        // Empty: the per-user model cache.
        QString cacheFolder{};
    };

    OnnxEmbeddingEngine();
    explicit OnnxEmbeddingEngine(Options options);
    ~OnnxEmbeddingEngine() override;

    // Never throws: a failure is logged, kept as loadError() and answered with false.
    QCoro::Task<bool> initialize() override;
    // Throws EmbeddingStateError when not ready, EmbeddingRunError or the plug-in's error.
    QCoro::Task<Embedding> embedText(QString text) override;
    QCoro::Task<void> dispose() override;

    bool isReady() const { return ready_; }
    const std::optional<QString>& loadError() const { return loadError_; }
    const std::optional<WordPieceTokenizer>& tokenizer() const { return tokenizer_; }

private:
    QCoro::Task<void> load();

    Options options_;
    std::optional<int> session_;
    std::optional<WordPieceTokenizer> tokenizer_;
    bool ready_ = false;
    std::optional<QString> loadError_;
    platform::OnnxInference* inference_ = nullptr;
};

}  // namespace idealoom
