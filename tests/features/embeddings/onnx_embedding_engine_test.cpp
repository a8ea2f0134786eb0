/*
 * Checks the ONNX embedding engine against a mocked inference plugin, fake assets and a temporary
 * cache folder; the last test goes through the registered native plugins instead. A test arranges
 * the mock, builds an engine with makeEngine and waits for initialize, which reads the vocabulary,
 * copies the model to the cache folder and opens a session. embedText then runs that session, and
 * failures are compared by their message text. The load failures share one parameterised test
 * whose cases differ in the stage that breaks.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/logging/logger.h"
#include "embeddings_fixture.h"
#include "features/embeddings/embedding_core.h"
#include "features/embeddings/onnx_embedding_engine.h"
#include "plugins/native_plugins.h"
#include "support/async_helpers.h"

namespace idealoom {
namespace {

using platform::OnnxTensorFloat;
using platform::OnnxTensorInt64;
using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::Throw;

class OnnxEmbeddingEngineTest : public ::testing::Test {
protected:
    // These are defaults rather than expectations, so a test may leave them unused or override
    // them: gmock uses the newest matching rule. The 7 is the session handle that later run and
    // closeSession expectations match on.
    void SetUp() override {
        ASSERT_TRUE(cache_.isValid());
        ON_CALL(inference_, isAvailable()).WillByDefault(Return(true));
        ON_CALL(inference_, createSession(_)).WillByDefault(Return(7));
    }

    std::unique_ptr<OnnxEmbeddingEngine> makeEngine() {
        OnnxEmbeddingEngine::Options options;
        // The lambda holds this and hands out a raw pointer to the mock, so an engine must not
        // outlive the fixture.
        options.inference = [this] { return &inference_; };
        options.readAsset = assets_.reader();
        options.cacheFolder = cacheFolder();
        return std::make_unique<OnnxEmbeddingEngine>(std::move(options));
    }

    // SetUp does not create this folder, so the permissions checked in the first test are the
    // engine's own work.
    QString cacheFolder() const { return QDir(cache_.path()).filePath("models"); }
    QString cachedModel() const { return QDir(cacheFolder()).filePath("embedding_model.onnx"); }

    QTemporaryDir cache_;
    testing::FakeAssets assets_;
    NiceMock<testing::MockOnnxInference> inference_;
};

TEST_F(OnnxEmbeddingEngineTest, LoadsVocabularyCopiesModelPrivatelyAndOpensOneSession) {
    // WillOnce also means exactly one call, so the repeated initialize at the end of this test
    // would fail here if it opened another session. It must be set before the first initialize.
    EXPECT_CALL(inference_, createSession(QDir::toNativeSeparators(cachedModel()))).WillOnce(Return(7));
    auto engine = makeEngine();
    EXPECT_TRUE(QCoro::waitFor(engine->initialize()));
    EXPECT_TRUE(engine->isReady());
    EXPECT_FALSE(engine->loadError());
    ASSERT_TRUE(engine->tokenizer());
    EXPECT_EQ(engine->tokenizer()->vocabulary().value("mind"), 4);
    EXPECT_TRUE(logging_internal::lastLineForTests().endsWith("I [embed] model ready"));

    QFile model(cachedModel());
    ASSERT_TRUE(model.open(QIODevice::ReadOnly));
    EXPECT_EQ(model.readAll(), QByteArray("model-bytes"));
    EXPECT_EQ(QFile::permissions(cacheFolder()) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);
    EXPECT_EQ(model.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    // Ready: a second initialize opens nothing new.
    EXPECT_TRUE(QCoro::waitFor(engine->initialize()));
}

TEST_F(OnnxEmbeddingEngineTest, EmbedFeedsThreeFixedInputsAndTakesTheOutputAsIs) {
    auto engine = makeEngine();
    ASSERT_TRUE(QCoro::waitFor(engine->initialize()));
    std::vector<OnnxTensorInt64> seen;
    // The wanted tensor comes second and the first holds 9s, so an engine that took the first
    // output instead of matching the name would return the wrong vector.
    EXPECT_CALL(inference_, run(7, _, QStringList{"sentence_embedding"}))
        .WillOnce([&](int, const std::vector<OnnxTensorInt64>& inputs, const QStringList&) {
            seen = inputs;
            return std::vector<OnnxTensorFloat>{{"other", {1, 2}, {9.0f, 9.0f}},
                                                {"sentence_embedding", {1, 3}, {3.0f, -4.0f, 0.5f}}};
        });
    const Embedding v = QCoro::waitFor(engine->embedText("Mind maps"));
    // No pooling and no normalisation of its own.
    EXPECT_EQ(v, (Embedding{3.0f, -4.0f, 0.5f}));

    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, "input_ids");
    EXPECT_EQ(seen[1].name, "attention_mask");
    EXPECT_EQ(seen[2].name, "token_type_ids");
    for (const auto& input : seen) {
        EXPECT_EQ(input.shape, (std::vector<std::int64_t>{1, 128}));
        EXPECT_EQ(input.values.size(), 128u);
    }
    // Five tokens and then padding: the mask is 1 for the first five places and 0 at the sixth,
    // where the id is 0 as well. The second id is 4, the entry of "mind" in the vocabulary,
    // although the text says "Mind".
    EXPECT_EQ(std::vector<std::int64_t>(seen[0].values.begin(), seen[0].values.begin() + 6),
              (std::vector<std::int64_t>{2, 4, 16, 6, 3, 0}));
    EXPECT_EQ(std::vector<std::int64_t>(seen[1].values.begin(), seen[1].values.begin() + 6),
              (std::vector<std::int64_t>{1, 1, 1, 1, 1, 0}));
    EXPECT_EQ(seen[2].values, std::vector<std::int64_t>(128, 0));
}

TEST_F(OnnxEmbeddingEngineTest, RunFailuresReachTheCaller) {
    auto engine = makeEngine();
    ASSERT_TRUE(QCoro::waitFor(engine->initialize()));
    // The two runs use these actions in order: the first returns a tensor under another name, the
    // second throws. One engine gets both, so the second also shows that the first failure did not
    // block it.
    EXPECT_CALL(inference_, run(_, _, _))
        .WillOnce(Return(std::vector<OnnxTensorFloat>{{"pooled", {1, 1}, {1.0f}}}))
        .WillOnce(Throw(std::runtime_error("session crashed")));
    auto missing = testing::waitForOutcome(engine->embedText("x"));
    EXPECT_EQ(missing.error, QString("Model output \"sentence_embedding\" is missing"));
    auto crashed = testing::waitForOutcome(engine->embedText("x"));
    EXPECT_EQ(crashed.error, QString("session crashed"));
    // The engine stays usable after a failed run.
    EXPECT_TRUE(engine->isReady());
}

TEST_F(OnnxEmbeddingEngineTest, EmbedBeforeInitializeIsAStateError) {
    auto engine = makeEngine();
    auto outcome = testing::waitForOutcome(engine->embedText("x"));
    EXPECT_EQ(outcome.error, QString("OnnxEmbeddingEngine not initialised"));
}

// One way for loading to break. arrange changes the mock or the assets before the engine exists,
// and tokenizerKept says whether a tokenizer is expected after the failure.
struct LoadFailureCase {
    const char* name;
    std::function<void(testing::MockOnnxInference&, testing::FakeAssets&)> arrange;
    const char* loadError;
    bool tokenizerKept;
};

class OnnxLoadFailureTest : public OnnxEmbeddingEngineTest,
                            public ::testing::WithParamInterface<LoadFailureCase> {};

TEST_P(OnnxLoadFailureTest, IsLoggedKeptAndAnsweredWithFalse) {
    GetParam().arrange(inference_, assets_);
    auto engine = makeEngine();
    EXPECT_FALSE(QCoro::waitFor(engine->initialize()));
    EXPECT_FALSE(engine->isReady());
    EXPECT_EQ(engine->loadError(), QString::fromUtf8(GetParam().loadError));
    EXPECT_EQ(engine->tokenizer().has_value(), GetParam().tokenizerKept);
    EXPECT_TRUE(logging_internal::lastLineForTests().contains("E [embed] model failed to load: "));

    // Later embeddings fail with the load-error text.
    auto outcome = testing::waitForOutcome(engine->embedText("x"));
    EXPECT_EQ(outcome.error, QString::fromUtf8(GetParam().loadError));
}

// The cases follow the order of loading: without a runtime or a vocabulary there is no tokenizer,
// while a missing model or a refused session comes after the vocabulary was read and leaves it in
// place.
INSTANTIATE_TEST_SUITE_P(
    Failures, OnnxLoadFailureTest,
    ::testing::Values(
        LoadFailureCase{"runtimeUnavailable",
                        [](auto& inference, auto&) { ON_CALL(inference, isAvailable()).WillByDefault(Return(false)); },
                        "Embedding model failed to load: ONNX Runtime is not available in this build", false},
        LoadFailureCase{"vocabularyMissing", [](auto&, auto& assets) { assets.files.remove(kVocabularyAsset); },
                        "Embedding model failed to load: Asset not found: assets/models/bert_vocab.txt", false},
        LoadFailureCase{"modelMissing", [](auto&, auto& assets) { assets.files.remove(kModelAsset); },
                        "Embedding model failed to load: Asset not found: assets/models/embedding_model.onnx", true},
        LoadFailureCase{"sessionRefused",
                        [](auto& inference, auto&) {
                            ON_CALL(inference, createSession(_)).WillByDefault(Throw(std::runtime_error("bad model")));
                        },
                        "Embedding model failed to load: bad model", true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(OnnxEmbeddingEngineTest, DisposeClosesTheSessionAndLeavesItNotReady) {
    auto engine = makeEngine();
    ASSERT_TRUE(QCoro::waitFor(engine->initialize()));
    // Times(1) holds for the whole test, so the second dispose below must not close session 7
    // again.
    EXPECT_CALL(inference_, closeSession(7)).Times(1);
    QCoro::waitFor(engine->dispose());
    EXPECT_FALSE(engine->isReady());
    auto outcome = testing::waitForOutcome(engine->embedText("x"));
    EXPECT_EQ(outcome.error, QString("OnnxEmbeddingEngine not initialised"));
    // Nothing left to close.
    QCoro::waitFor(engine->dispose());
}

// The factory takes no plugin, so a local registry is made current before it is called. Loading
// ends with the same text as the runtimeUnavailable case, and the cast shows that this model id
// selects the ONNX engine.
TEST(OnnxWithRealPluginTest, ChoosingTheOnnxModelGivesTheLoadFailure) {
    platform::PluginRegistry registry;
    runner::registerNativePlugins(registry, nullptr);
    auto* previous = std::exchange(platform::PluginRegistry::current(), &registry);
    auto engine = createEmbeddingEngine("all-minilm-l6-v2");
    EXPECT_FALSE(QCoro::waitFor(engine->initialize()));
    auto* onnx = dynamic_cast<OnnxEmbeddingEngine*>(engine.get());
    ASSERT_NE(onnx, nullptr);
    EXPECT_EQ(onnx->loadError(), QString("Embedding model failed to load: ONNX Runtime is not available in this build"));
    platform::PluginRegistry::current() = previous;
}

}  // namespace
}  // namespace idealoom
