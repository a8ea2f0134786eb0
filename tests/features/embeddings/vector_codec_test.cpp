/*
 * Checks how embeddings are turned into byte blobs and back, and how two of them are scored for
 * similarity. Encoding is compared with fixed bytes, then its output is fed to decoding to show
 * that nothing is lost. Decoding also gets absent and wrongly sized blobs, and the scores come
 * from a table of vector pairs. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "embeddings_fixture.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "features/embeddings/vector_codec.h"

namespace idealoom {
namespace {

TEST(VectorCodecTest, EncodesLittleEndianSinglePrecision) {
    const QByteArray bytes = encodeEmbedding({1.0f, -2.5f});
    // 1.0f is 0x3f800000 and -2.5f is 0xc0200000; each is stored lowest byte first.
    EXPECT_EQ(bytes, QByteArray::fromHex("0000803f000020c0"));
    // Four bytes per float and no header: 384 * 4 = 1536.
    EXPECT_EQ(encodeEmbedding(Embedding(384, 0.5f)).size(), 1536);
    EXPECT_TRUE(encodeEmbedding({}).isEmpty());
}

TEST(VectorCodecTest, RoundTripKeepsEveryBit) {
    const Embedding original{0.0f, -0.0f, 1.0f / 3.0f, std::numeric_limits<float>::denorm_min(),
                             std::numeric_limits<float>::max(), -std::numeric_limits<float>::infinity(),
                             std::bit_cast<float>(0x7fc00001u), 1e-38f, -123456.789f};
    const auto decoded = decodeEmbedding(encodeEmbedding(original));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), original.size());
    // Bit patterns are compared because == on floats would reject the NaN, which is unequal to
    // itself, and would accept 0.0f in place of -0.0f.
    for (std::size_t i = 0; i < original.size(); ++i)
        EXPECT_EQ(std::bit_cast<std::uint32_t>((*decoded)[i]), std::bit_cast<std::uint32_t>(original[i])) << i;
}

struct BlobCase {
    const char* name;
    std::optional<QByteArray> blob;
    // The number of floats expected, or nullopt when decoding must give no result.
    std::optional<std::size_t> floats;
};

class DecodeEmbeddingTest : public ::testing::TestWithParam<BlobCase> {};

TEST_P(DecodeEmbeddingTest, GivesNoneForMalformedBlobs) {
    const auto decoded = decodeEmbedding(GetParam().blob);
    ASSERT_EQ(decoded.has_value(), GetParam().floats.has_value());
    if (decoded) {
        EXPECT_EQ(decoded->size(), *GetParam().floats);
    }
}

// A blob needs a non-zero length that is a multiple of four: 6 bytes leave a remainder of 2 and
// give none, 28 bytes give 7 floats. An empty blob gives none too, so an empty embedding encodes
// but does not decode back.
INSTANTIATE_TEST_SUITE_P(Blobs, DecodeEmbeddingTest,
                         ::testing::Values(BlobCase{"none", std::nullopt, std::nullopt},
                                           BlobCase{"empty", QByteArray(), std::nullopt},
                                           BlobCase{"sixBytes", QByteArray(6, '\1'), std::nullopt},
                                           BlobCase{"eightBytes", QByteArray(8, '\0'), 2},
                                           BlobCase{"fourBytes", QByteArray(4, '\0'), 1},
                                           BlobCase{"oddDimension", QByteArray(4 * 7, '\0'), 7}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct CosineCase {
    const char* name;
    Embedding a;
    Embedding b;
    double expected;
};

class CosineSimilarityTest : public ::testing::TestWithParam<CosineCase> {};

TEST_P(CosineSimilarityTest, ScoresInDoublePrecision) {
    // The tolerance is far finer than single precision, so a score rounded to float would miss 1 /
    // sqrt(2).
    EXPECT_NEAR(cosineSimilarity(GetParam().a, GetParam().b), GetParam().expected, 1e-12);
}

// Unequal lengths, empty vectors and zero vectors must score 0.0 instead of failing or dividing by
// zero. For scaledIsSame the dot product is 18 and the lengths are 3 and 6, so the score is 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, CosineSimilarityTest,
    ::testing::Values(CosineCase{"differentLengths", {1, 0}, {1, 0, 0}, 0.0},
                      CosineCase{"bothEmpty", {}, {}, 0.0},
                      CosineCase{"zeroVector", {0, 0, 0}, {1, 2, 3}, 0.0},
                      CosineCase{"zeroSecond", {1, 2, 3}, {0, 0, 0}, 0.0},
                      CosineCase{"itself", {0.3f, -0.4f, 1.2f}, {0.3f, -0.4f, 1.2f}, 1.0},
                      CosineCase{"opposite", {1, 2}, {-1, -2}, -1.0},
                      CosineCase{"orthogonal", {1, 0}, {0, 5}, 0.0},
                      CosineCase{"scaledIsSame", {1, 2, 2}, {2, 4, 4}, 1.0},
                      CosineCase{"fortyFiveDegrees", {1, 0}, {1, 1}, 1.0 / std::sqrt(2.0)}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(CosineSimilarityTest, LargeValuesDoNotOverflowInFloat) {
    // Squares of 1e20 overflow single precision; in double they do not.
    EXPECT_NEAR(cosineSimilarity({1e20f, 1e20f}, {1e20f, 1e20f}), 1.0, 1e-12);
}

}  // namespace
}  // namespace idealoom
