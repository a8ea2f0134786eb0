/*
 * Turns text into the fixed-length id sequence of a WordPiece vocabulary. tokenize normalises and
 * splits the text, tokenizeWord cuts each word into pieces, and the special ids looked up once at
 * construction frame and fill the result.
 */
#include "features/embeddings/word_piece_tokenizer.h"

#include <QList>

namespace idealoom {

// vocabulary_ has to be initialised before the ids, because idOr reads it; the declaration order
// in the class ensures that.
WordPieceTokenizer::WordPieceTokenizer(QHash<QString, std::int64_t> vocabulary)
    : vocabulary_(std::move(vocabulary)),
      cls_(idOr("[CLS]", 101)),
      sep_(idOr("[SEP]", 102)),
      unk_(idOr("[UNK]", 100)),
      pad_(idOr("[PAD]", 0)) {}

WordPieceTokenizer WordPieceTokenizer::fromVocabularyText(const QByteArray& text) {
    QHash<QString, std::int64_t> vocabulary;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Trimming also removes the carriage return of a CRLF file, which would otherwise become
        // part of the token.
        const QString token = QString::fromUtf8(lines[i]).trimmed();
        if (!token.isEmpty())
            vocabulary.insert(token, std::int64_t(i));
    }
    return WordPieceTokenizer(std::move(vocabulary));
}

std::int64_t WordPieceTokenizer::idOr(const char* token, std::int64_t fallback) const {
    return vocabulary_.value(QString::fromLatin1(token), fallback);
}

std::vector<std::int64_t> WordPieceTokenizer::tokenize(const QString& text) const {
    std::vector<std::int64_t> ids;
    ids.reserve(kSequenceLength);
    ids.push_back(cls_);
    const QStringList words = text.toLower().simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Index 127 is kept for the closing [SEP], so a long text is cut, possibly in mid-word, once
    // ids holds 127 entries.
    const std::size_t lastPieceSlot = kSequenceLength - 1;
    for (const QString& word : words) {
        if (ids.size() >= lastPieceSlot)
            break;
        for (const std::int64_t id : tokenizeWord(word)) {
            if (ids.size() >= lastPieceSlot)
                break;
            ids.push_back(id);
        }
    }
    ids.push_back(sep_);
    ids.resize(kSequenceLength, pad_);
    return ids;
}

std::vector<std::int64_t> WordPieceTokenizer::tokenizeWord(const QString& word) const {
    if (word.size() > kMaxWordLength)
        return {unk_};
    std::vector<std::int64_t> pieces;
    const qsizetype length = word.size();
    qsizetype start = 0;
    QString candidate;
    while (start < length) {
        // Tries the longest rest first and shortens it from the right. With only "play" and
        // "##ing" known, "playing" fails down to "play", then start is 4 and "##ing" matches.
        qsizetype end = length;
        std::optional<std::int64_t> found;
        for (; end > start; --end) {
            candidate.clear();
            if (start > 0)
                candidate.append(QLatin1String("##"));
            candidate.append(QStringView(word).mid(start, end - start));
            const auto it = vocabulary_.constFind(candidate);
            if (it != vocabulary_.constEnd()) {
                found = it.value();
                break;
            }
        }
        // Pieces already found for this word are dropped, so it never yields a partial result.
        if (!found)
            return {unk_};
        pieces.push_back(*found);
        start = end;
    }
    return pieces;
}

}  // namespace idealoom
