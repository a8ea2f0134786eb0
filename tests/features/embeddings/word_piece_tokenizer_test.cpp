/*
 * Checks how text becomes a fixed row of 128 token ids by way of a vocabulary in which a token's
 * id is its line position. Most cases build the expected row with framed() and compare it whole
 * with the output of tokenize(), so framing, padding and cutting are checked together with the
 * word splitting. The remaining tests look at a single word, at the fallback ids and at the
 * numbering of the vocabulary lines.
 */
#include <gtest/gtest.h>

#include "embeddings_fixture.h"
#include "features/embeddings/word_piece_tokenizer.h"

namespace idealoom {
namespace {

using Ids = std::vector<std::int64_t>;

// [CLS] pieces [SEP], padded to 128 with the PAD id.
Ids framed(Ids pieces, std::int64_t cls = 2, std::int64_t sep = 3, std::int64_t pad = 0) {
    Ids ids{cls};
    ids.insert(ids.end(), pieces.begin(), pieces.end());
    ids.push_back(sep);
    // With no pieces this gives 2, 3 and then 126 zeros. At most 126 pieces may be passed: more
    // would make resize() shorten the row and drop the closing id.
    ids.resize(128, pad);
    return ids;
}

QString repeated(const QString& piece, int count) {
    QString out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

struct TokenizeCase {
    const char* name;
    QString text;
    Ids expected;
};

class TokenizeTest : public ::testing::TestWithParam<TokenizeCase> {
protected:
    // GoogleTest creates a new fixture for each case, so each one gets a freshly built tokenizer.
    WordPieceTokenizer tokenizer = WordPieceTokenizer::fromVocabularyText(testing::smallVocabulary());
};

TEST_P(TokenizeTest, GivesExactly128Ids) {
    const Ids ids = tokenizer.tokenize(GetParam().text);
    // Stops here on a wrong length, before the whole rows are compared.
    ASSERT_EQ(ids.size(), 128u);
    EXPECT_EQ(ids, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Vocabulary, TokenizeTest,
    ::testing::Values(
        TokenizeCase{"empty", "", framed({})},
        TokenizeCase{"onlySpaces", " \t\n ", framed({})},
        // The later "map" line wins; "##s" continues a word.
        TokenizeCase{"lowerCasedWithContinuation", "  Mind MAPS ", framed({4, 16, 6})},
        TokenizeCase{"greedyLongestPieces", "unbelievable", framed({7, 8, 9})},
        // Punctuation stays in its word: "hello," is one vocabulary entry, "hello" is not.
        TokenizeCase{"commaStaysInWord", "hello, hello", framed({10, 1})},
        // "un" matches but the rest does not: the whole word is one [UNK].
        TokenizeCase{"unmatchedRestIsOneUnk", "unknown mind", framed({1, 4})},
        TokenizeCase{"trimmedVocabularyLine", "spaced", framed({15})},
        TokenizeCase{"wordOf201LettersIsUnk", "a" + repeated("b", 200), framed({1})},
        TokenizeCase{"moreThan126PiecesAreCut", repeated("x ", 130), framed(Ids(126, 14))},
        // Pieces of one word are cut too once 126 are in.
        TokenizeCase{"longWordCutMidWay", repeated("x ", 120) + "a" + repeated("b", 20),
                     [] {
                         // The 120 single-letter words leave room for 6 of the last word's 21
                         // pieces: "a" as 12, then five "##b" as 13. 120 + 1 + 5 = 126.
                         Ids pieces(120, 14);
                         pieces.push_back(12);
                         pieces.insert(pieces.end(), 5, 13);
                         return framed(pieces);
                     }()}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(WordPieceTokenizerTest, WordOf200LettersIsStillSplit) {
    const auto tokenizer = WordPieceTokenizer::fromVocabularyText(testing::smallVocabulary());
    // One "a" and 199 "b" make 200 letters, the longest word that is still split. tokenizeWord()
    // adds no frame and does not cut at 126, so all 200 pieces come back.
    const Ids pieces = tokenizer.tokenizeWord("a" + repeated("b", 199));
    ASSERT_EQ(pieces.size(), 200u);
    EXPECT_EQ(pieces.front(), 12);
    EXPECT_EQ(pieces.back(), 13);
}

TEST(WordPieceTokenizerTest, MissingSpecialTokensTakeTheirDefaults) {
    const auto tokenizer = WordPieceTokenizer::fromVocabularyText("alpha\nbeta\n");
    EXPECT_EQ(tokenizer.clsId(), 101);
    EXPECT_EQ(tokenizer.sepId(), 102);
    EXPECT_EQ(tokenizer.unkId(), 100);
    EXPECT_EQ(tokenizer.padId(), 0);
    // The ids are line positions from zero: "alpha" is 0 and "beta" is 1. "gamma" is not listed
    // and takes the default unknown id 100.
    EXPECT_EQ(tokenizer.tokenize("beta gamma"), framed({1, 100}, 101, 102, 0));
}

TEST(WordPieceTokenizerTest, VocabularyCountsBlankLinesAndDropsThemAsTokens) {
    const auto tokenizer = WordPieceTokenizer::fromVocabularyText(testing::smallVocabulary());
    // A blank line uses up a number without becoming an entry. If it were left out of the count,
    // the tokens after it would get ids that are too low.
    EXPECT_EQ(tokenizer.vocabulary().value("a"), 12);
    EXPECT_FALSE(tokenizer.vocabulary().contains(""));
    EXPECT_EQ(tokenizer.vocabulary().value("map"), 16);
}

}  // namespace
}  // namespace idealoom
