/*
 * Checks the local embedder, which turns text into 384 floats by hashing words and their trigrams
 * into buckets, with no model file. The tests go from the parts to the whole: first the hash and
 * the stemmer, then complete vectors against fixed bit patterns, then properties that hold for
 * many texts, and last LocalHashEngine, the asynchronous wrapper that must give the same vectors.
 */
#include <gtest/gtest.h>

#include "embeddings_fixture.h"

#include <QChar>
#include <bit>
#include <cmath>
#include <cstdint>
#include <qcoro/qcorotask.h>

#include "features/embeddings/local_embedding_engine.h"
#include "features/embeddings/local_hash_engine.h"

namespace idealoom {
namespace {

TEST(Fnv1aTest, HashesUtf16CodeUnitsWithThe31BitMask) {
    EXPECT_EQ(LocalEmbeddingEngine::fnv1a(u"a"), 0xe40c292cu);
    // The same hash with the top bit cleared, which turns the leading e into 6.
    EXPECT_EQ(LocalEmbeddingEngine::fnv1a32(u"a"), 0x640c292cu);
    // With no input the hash is its starting value.
    EXPECT_EQ(LocalEmbeddingEngine::fnv1a(u""), 0x811c9dc5u);
    // One step per UTF-16 unit: a character outside the BMP is two steps, not four UTF-8 bytes.
    const QString clef = QString::fromUcs4(U"\U0001D11E");
    const char16_t units[] = {clef.at(0).unicode(), clef.at(1).unicode()};
    // Repeats the hash by hand in unsigned 32-bit arithmetic, which wraps on overflow as the hash
    // requires.
    std::uint32_t expected = 0x811c9dc5u;
    for (const char16_t unit : units)
        expected = (expected ^ unit) * 0x01000193u;
    EXPECT_EQ(LocalEmbeddingEngine::fnv1a(clef), expected);
}

struct StemCase {
    const char* word;
    const char* stem;
};

class StemTest : public ::testing::TestWithParam<StemCase> {};

// Rules run one after another on the same word: "glasses" loses "es" and then "s", ending as
// "glas". The "ing" rule comes before the plain "s" one, so "seeings" stops at "seeing". Endings
// are cut without repair, hence "runn", and short words such as "was", "bed" and "bring" stay
// whole.
TEST_P(StemTest, AppliesTheFourSuffixRulesInTurn) {
    EXPECT_EQ(LocalEmbeddingEngine::stem(QString::fromUtf8(GetParam().word)), QString::fromUtf8(GetParam().stem));
}

INSTANTIATE_TEST_SUITE_P(Table, StemTest,
                         ::testing::Values(StemCase{"running", "runn"}, StemCase{"flies", "fli"},
                                           StemCase{"glasses", "glas"}, StemCase{"cats", "cat"},
                                           StemCase{"was", "was"}, StemCase{"bus", "bus"},
                                           StemCase{"sing", "sing"}, StemCase{"bring", "bring"},
                                           StemCase{"wanted", "want"}, StemCase{"ended", "end"}, StemCase{"need", "need"}, StemCase{"bed", "bed"},
                                           StemCase{"boxes", "box"}, StemCase{"seeings", "seeing"}, StemCase{"singing", "sing"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.word); });

// Gives the float's exact bits, so the golden vectors are compared without any tolerance.
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

Embedding embed(const QString& text) { return LocalEmbeddingEngine().embedText(text); }

struct GoldenCase {
    const char* name;
    const char* text;
    // Lists the non-zero entries in rising index order, the order in which the test collects them;
    // an entry not listed must be zero.
    std::vector<std::pair<int, std::uint32_t>> nonZero;  // index, IEEE bits
};

class HashingGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

// Bit patterns from an independent implementation of the same arithmetic.
TEST_P(HashingGoldenTest, MatchesTheReferenceBitForBit) {
    const Embedding v = embed(QString::fromUtf8(GetParam().text));
    ASSERT_EQ(v.size(), 384u);
    std::vector<std::pair<int, std::uint32_t>> nonZero;
    for (int i = 0; i < 384; ++i) {
        // Minus zero compares equal to zero, so it is not collected either.
        if (v[std::size_t(i)] != 0.0f)
            nonZero.emplace_back(i, bits(v[std::size_t(i)]));
    }
    EXPECT_EQ(nonZero, GetParam().nonZero);
}

// The first case can be followed by hand: the 31-bit hash of "a" is 0x640c292c, which leaves 44
// when divided by 384, and its one entry is scaled to 1.0, bits 0x3f800000.
INSTANTIATE_TEST_SUITE_P(
    Reference, HashingGoldenTest,
    ::testing::Values(GoldenCase{"singleLetter", "a", {{44, 0x3f800000u}}},
                      GoldenCase{"stemmedWords", "Running cats",
                                 {{74, 0xbe4ca20du}, {92, 0x3e4ca20du}, {263, 0xbf455320u}, {300, 0x3f122a9cu}}},
                      GoldenCase{"twoWords", "mind map",
                                 {{14, 0xbe4ca20du}, {49, 0x3f455320u}, {87, 0xbe4ca20du}, {201, 0x3f122a9cu}}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

class HashingZeroTest : public ::testing::TestWithParam<const char*> {};

// Without words the vector has length zero, and scaling it to unit length would divide by zero;
// plain zeros must come back, not NaN.
TEST_P(HashingZeroTest, TextWithoutWordsGivesZeros) {
    EXPECT_EQ(embed(QString::fromUtf8(GetParam())), Embedding(384, 0.0f));
}

INSTANTIATE_TEST_SUITE_P(Texts, HashingZeroTest, ::testing::Values("", "   \n\t ", "<p><br/></p>", "-- !? ..."),
                         [](const auto& caseInfo) { return "case" + std::to_string(caseInfo.index); });

TEST(HashingInvariantsTest, CaseTagsAndSpacingDoNotChangeTheVector) {
    const Embedding plain = embed("quick brown fox");
    EXPECT_EQ(embed("QUICK Brown fox"), plain);
    EXPECT_EQ(embed("<p>quick</p> <b>brown</b>\n\n  fox"), plain);
    EXPECT_EQ(embed("  quick\tbrown   fox "), plain);
    // Guards the equalities above, which an embedder giving one vector for everything would also
    // pass.
    EXPECT_NE(embed("quick brown dog"), plain);
}

TEST(HashingInvariantsTest, NonZeroResultsHaveUnitLength) {
    for (const char* text : {"a", "cat", "the running of the bulls", "Ünïcödé wörds 123", "日本語のテキスト",
                             "\xF0\x9D\x90\x80\xF0\x9D\x90\x81 math letters"}) {
        const Embedding v = embed(QString::fromUtf8(text));
        // Summed in double so that the check adds little rounding of its own; the small tolerance
        // covers that of the stored floats.
        double sum = 0.0;
        for (const float x : v)
            sum += double(x) * x;
        EXPECT_NEAR(std::sqrt(sum), 1.0, 1e-6) << text;
    }
}

TEST(HashingInvariantsTest, AThreeUnitStemFillsOneBucketWithWordAndTrigram) {
    // 1.0 for the word and 0.35 for its one trigram land in the same bucket: a unit vector.
    const Embedding v = embed("cat");
    // The one trigram of "cat" is the word itself, so both hash alike and their weights meet in
    // one entry.
    int nonZero = 0;
    for (const float x : v)
        nonZero += x != 0.0f;
    EXPECT_EQ(nonZero, 1);
}

TEST(HashingInvariantsTest, LettersOutsideTheBmpStayInsideTheirWord) {
    // U+1D400 and U+1D401 are letters; split by code unit they would become separators.
    const QString word = QString::fromUcs4(U"\U0001D400\U0001D401x");
    // Were the two letters taken for separators, "x" alone would remain and the vectors would be
    // equal.
    EXPECT_NE(embed(word), embed("x"));
    EXPECT_EQ(embed(word + " y"), embed(word + "  <i>Y</i>"));
}

// Text embedded after dispose must still give the same vector, so disposing may not drop anything
// embedding needs.
TEST(LocalHashEngineTest, InitializesAtOnceAndEmbedsLikeItsEmbedder) {
    LocalHashEngine engine;
    EXPECT_TRUE(QCoro::waitFor(engine.initialize()));
    EXPECT_EQ(QCoro::waitFor(engine.embedText("mind map")), embed("mind map"));
    QCoro::waitFor(engine.dispose());
    EXPECT_EQ(QCoro::waitFor(engine.embedText("mind map")), embed("mind map"));
}

}  // namespace
}  // namespace idealoom
