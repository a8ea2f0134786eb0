/*
 * Checks how text is cleaned before embedding and how an engine is chosen by name. The table runs
 * one input through both stripHtml and canonicalQueryText, and the engine tests look at the
 * concrete type createEmbeddingEngine returns.
 */
#include <gtest/gtest.h>

#include "embeddings_fixture.h"

#include "features/embeddings/embedding_core.h"
#include "features/embeddings/local_hash_engine.h"
#include "features/embeddings/onnx_embedding_engine.h"

namespace idealoom {
namespace {

struct TextCase {
    const char* name;
    const char* input;
    const char* expected;
};

class StripHtmlTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(StripHtmlTest, GivesThePlainSingleSpacedText) {
    EXPECT_EQ(stripHtml(QString::fromUtf8(GetParam().input)), QString::fromUtf8(GetParam().expected));
    // Both functions must agree on every input, so a query is cleaned the same way as other text.
    EXPECT_EQ(canonicalQueryText(QString::fromUtf8(GetParam().input)), QString::fromUtf8(GetParam().expected));
}

// Tags turn into spaces before runs of space are collapsed and the ends trimmed. That is why
// "<b>bo</b>ld" comes out as the two words "bo ld", and why a text of nothing but tags ends up
// empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, StripHtmlTest,
    ::testing::Values(TextCase{"empty", "", ""},
                      TextCase{"plainText", "  one\t two\n\nthree ", "one two three"},
                      TextCase{"breaksAndBlocks", "<p>one</p><p>two<BR/>three<br >four</div>", "one two three four"},
                      TextCase{"otherTags", "<b>bo</b>ld <span style=\"x\">it</span>", "bo ld it"},
                      TextCase{"entities", "a&nbsp;b &amp; c &lt;d&gt; &quot;e&quot;", "a b & c <d> \"e\""},
                      // "&amp;" is decoded first, so an escaped entity ends as its character.
                      TextCase{"escapedEntityDecodedTwice", "&amp;lt;", "<"},
                      TextCase{"onlyTags", "<p><br></p>", ""},
                      // A break inside an unclosed tag's text is replaced before the tag rule runs.
                      TextCase{"breakInsideUnclosedTag", "<a <br>x", "<a x"},
                      TextCase{"unicodeSpaces", "a\u00a0\u2003b", "a b"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The name is matched exactly: another case, a trailing space or an empty name falls back to the
// hash engine instead of failing.
TEST(CreateEmbeddingEngineTest, OnlyTheExactOnnxNameSelectsTheOnnxEngine) {
    EXPECT_NE(dynamic_cast<OnnxEmbeddingEngine*>(createEmbeddingEngine("all-minilm-l6-v2").get()), nullptr);
    for (const char* other : {"local-hash-384", "All-MiniLM-L6-v2", "", "all-minilm-l6-v2 "}) {
        const auto engine = createEmbeddingEngine(QString::fromLatin1(other));
        EXPECT_NE(dynamic_cast<LocalHashEngine*>(engine.get()), nullptr) << other;
    }
    const auto engine = createEmbeddingEngine("local-hash-384");
    // The cast relies on the type check in the loop above, which covers this same name.
    EXPECT_EQ(static_cast<LocalHashEngine*>(engine.get())->embedder().dimension(), 384);
    const auto onnx = createEmbeddingEngine("all-minilm-l6-v2");
    // Creating the engine does not make it ready.
    EXPECT_FALSE(static_cast<OnnxEmbeddingEngine*>(onnx.get())->isReady());
}

}  // namespace
}  // namespace idealoom
