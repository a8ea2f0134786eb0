#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <cstdint>
#include <vector>

namespace idealoom {

// BERT-style WordPiece over a vocabulary of token -> id: lower-cased, split at whitespace only
// (punctuation stays in its word), greedy longest match with "##" continuation pieces.
class WordPieceTokenizer {
public:
    static constexpr int kSequenceLength = 128;
    static constexpr int kMaxWordLength = 200;

    explicit WordPieceTokenizer(QHash<QString, std::int64_t> vocabulary);

    // One token per line, the 0-based line number (blank lines counted) being its id; lines are
    // trimmed, a later duplicate wins.
    static WordPieceTokenizer fromVocabularyText(const QByteArray& text);

    // Exactly 128 ids: [CLS], at most 126 word pieces, [SEP], then [PAD].
    std::vector<std::int64_t> tokenize(const QString& text) const;
    // The pieces of one word, or [UNK] alone when any part of it has no piece.
    std::vector<std::int64_t> tokenizeWord(const QString& word) const;

    std::int64_t clsId() const { return cls_; }
    std::int64_t sepId() const { return sep_; }
    std::int64_t unkId() const { return unk_; }
    std::int64_t padId() const { return pad_; }
    const QHash<QString, std::int64_t>& vocabulary() const { return vocabulary_; }

private:
    std::int64_t idOr(const char* token, std::int64_t fallback) const;

    QHash<QString, std::int64_t> vocabulary_;
    std::int64_t cls_;
    std::int64_t sep_;
    std::int64_t unk_;
    std::int64_t pad_;
};

}  // namespace idealoom
