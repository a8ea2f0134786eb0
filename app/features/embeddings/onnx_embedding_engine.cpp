/*
 * Embeds text by running an ONNX model through the platform's inference plugin. Loading reads the
 * vocabulary and prepares the model file on worker threads, then opens a session back in the
 * coroutine; the ready flag is set last, so a half-finished load does not count as usable.
 * Embedding tokenizes the text, builds three input tensors and picks one named output. A failed
 * load is not thrown from initialize() but remembered, and its text comes back as the error of a
 * later embedText().
 */
#include "features/embeddings/onnx_embedding_engine.h"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "core/logging/logger.h"
#include "core/util/exception_text.h"
#include "features/embeddings/embedding_assets.h"
#include "features/embeddings/embedding_model_cache.h"
#include "platform/plugins/plugin_registry.h"

namespace idealoom {
namespace {

// Used both to request the output and to find it among the results, so the two cannot drift apart.
const QString kOutputName = QStringLiteral("sentence_embedding");

platform::OnnxInference* registeredInference() {
    auto* registry = platform::PluginRegistry::current();
    return registry ? registry->onnxInference() : nullptr;
}

// A future carries only QException subclasses across threads; anything else would arrive as a
// nameless QUnhandledException, so the worker hands back the exception itself.
template <typename T>
struct WorkerResult {
    // Exactly one of the two is set after runCaught(): the value on success, the exception
    // otherwise.
    std::optional<T> value;
    std::exception_ptr error;

    // Moves the value out, so call it once per result.
    T take() {
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
};

// Nothing thrown by the work leaves this function; it resurfaces when take() is called on the
// awaiting side.
template <typename F>
auto runCaught(F&& work) -> WorkerResult<decltype(work())> {
    WorkerResult<decltype(work())> result;
    try {
        result.value.emplace(work());
    } catch (...) {
        result.error = std::current_exception();
    }
    return result;
}

}  // namespace

OnnxEmbeddingEngine::OnnxEmbeddingEngine() : OnnxEmbeddingEngine(Options{}) {}

OnnxEmbeddingEngine::OnnxEmbeddingEngine(Options options) : options_(std::move(options)) {
    // Fields left empty get the program's defaults. The plugin lookup is stored as a function and
    // not as its result, so load() sees whatever is registered when it runs.
    if (!options_.inference)
        options_.inference = registeredInference;
    if (!options_.readAsset)
        options_.readAsset = readEmbeddingAsset;
    if (options_.cacheFolder.isEmpty())
        options_.cacheFolder = EmbeddingModelCache::defaultFolder();
}

OnnxEmbeddingEngine::~OnnxEmbeddingEngine() = default;

QCoro::Task<bool> OnnxEmbeddingEngine::initialize() {
    // A repeated call after success does not load again; after a failure the flag is still false,
    // so the next call makes a new attempt.
    if (ready_)
        co_return true;
    std::exception_ptr failure;
    try {
        co_await load();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return true;
    logError(QStringLiteral("[embed] model failed to load"), failure);
    // Kept for embedText(), which reports this text as the reason it cannot run.
    loadError_ = QStringLiteral("Embedding model failed to load: ") +
                 exceptionText(failure, QStringLiteral("Unknown error"));
    co_return false;
}

QCoro::Task<void> OnnxEmbeddingEngine::load() {
    platform::OnnxInference* inference = options_.inference();
    if (!inference)
        throw platform::OnnxUnavailableError();
    // Asked first so that a build without the runtime never copies a model it cannot use.
    if (!inference->isAvailable())
        throw platform::OnnxUnavailableError();

    // File reading and hashing run on a worker so that the window keeps painting meanwhile. The
    // futures are named: g++ 12 releases temporaries of a co_await expression twice.
    const auto readAsset = options_.readAsset;
    QFuture<WorkerResult<WordPieceTokenizer>> vocabulary = QtConcurrent::run([readAsset] {
        return runCaught([&] {
            return WordPieceTokenizer::fromVocabularyText(readAsset(QString::fromLatin1(kVocabularyAsset)));
        });
    });
    // Rethrows a failure from the worker here, which sends it to the catch in initialize() and
    // skips the model file step.
    tokenizer_ = (co_await vocabulary).take();
    const QString folder = options_.cacheFolder;
    QFuture<WorkerResult<QString>> modelFile = QtConcurrent::run([readAsset, folder] {
        return runCaught([&] {
            const QString key = QString::fromLatin1(kModelAsset);
            return EmbeddingModelCache::ensureModelFile(folder, assetFileName(key), readAsset(key));
        });
    });
    const QString modelPath = (co_await modelFile).take();

    // The registry may have changed while the worker ran.
    inference = options_.inference();
    // Asked again because the pointer from before the awaits may no longer be the registered one.
    if (!inference)
        throw platform::OnnxUnavailableError();
    // If this throws, the lines below do not run and the engine stays not ready.
    session_ = inference->createSession(modelPath);
    inference_ = inference;
    ready_ = true;
    loadError_.reset();
    log(QStringLiteral("[embed] model ready"));
}

QCoro::Task<Embedding> OnnxEmbeddingEngine::embedText(QString text) {
    // Covers an engine never initialised, one whose load failed and one already disposed. The
    // stored load error is preferred over the general text.
    if (!ready_ || !session_ || !tokenizer_ || !inference_)
        throw EmbeddingStateError(loadError_.value_or(QStringLiteral("OnnxEmbeddingEngine not initialised")).toStdString());

    const std::vector<std::int64_t> ids = tokenizer_->tokenize(text);
    // One text per run: a batch of one row, so the ids must number exactly kSequenceLength to fit
    // the shape.
    const std::vector<std::int64_t> shape{1, WordPieceTokenizer::kSequenceLength};
    std::vector<std::int64_t> mask(ids.size());
    // Id 0 is treated as padding and masked out: ids 5, 9, 0, 0 give the mask 1, 1, 0, 0.
    for (std::size_t i = 0; i < ids.size(); ++i)
        mask[i] = ids[i] != 0 ? 1 : 0;
    // The inputs are plain values: they are released when this frame ends, run or no run.
    const std::vector<platform::OnnxTensorInt64> inputs{
        {QStringLiteral("input_ids"), shape, ids},
        {QStringLiteral("attention_mask"), shape, std::move(mask)},
        {QStringLiteral("token_type_ids"), shape, std::vector<std::int64_t>(ids.size(), 0)},
    };
    const std::vector<platform::OnnxTensorFloat> outputs = inference_->run(*session_, inputs, {kOutputName});
    // Matched by name, not by position in the returned list.
    for (const auto& output : outputs) {
        if (output.name == kOutputName)
            co_return Embedding(output.values.begin(), output.values.end());
    }
    throw EmbeddingRunError("Model output \"sentence_embedding\" is missing");
}

QCoro::Task<void> OnnxEmbeddingEngine::dispose() {
    // The session is closed through the same runtime object that created it, and before the handle
    // is dropped. A second call finds no session and skips this.
    if (session_ && inference_)
        inference_->closeSession(*session_);
    session_.reset();
    // Clearing the flag makes embedText() refuse and lets initialize() load afresh.
    ready_ = false;
    co_return;
}

}  // namespace idealoom
