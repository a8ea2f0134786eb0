/*
 * Builds a vector from text by hashing alone. The text is cleaned and lowercased, cut into tokens,
 * and each token is stemmed; the stem and its trigrams then add signed weights to buckets chosen
 * by their hashes. The sum is finally scaled to unit length. Changing the stemming, hash, weights
 * or order of steps changes the vectors, so they no longer compare with ones stored earlier.
 */
#include "features/embeddings/local_embedding_engine.h"

#include <QChar>
#include <cmath>

#include "features/embeddings/embedding_core.h"

namespace idealoom {
namespace {

constexpr double kWordWeight = 1.0;
constexpr double kTrigramWeight = 0.35;

bool endsWith(const QString& word, QLatin1StringView suffix) { return word.endsWith(suffix); }

// One token: its stem, then every trigram of the stem.
void addToken(std::span<float> vector, const QString& token) {
    // "graph" adds the whole word plus "gra", "rap" and "aph". A three-letter stem equals its one
    // trigram, so its bucket receives both weights, 1.35 in all.
    const QString s = LocalEmbeddingEngine::stem(token);
    LocalEmbeddingEngine::accumulateFeature(vector, LocalEmbeddingEngine::fnv1a32(s), kWordWeight);
    if (s.size() < 3)
        return;
    const QStringView view(s);
    for (qsizetype j = 0; j + 3 <= view.size(); ++j)
        LocalEmbeddingEngine::accumulateFeature(vector, LocalEmbeddingEngine::fnv1a32(view.mid(j, 3)),
                                                kTrigramWeight);
}

}  // namespace

std::uint32_t LocalEmbeddingEngine::fnv1a(QStringView text) {
    std::uint32_t hash = 0x811c9dc5u;
    for (const QChar c : text) {
        // Mixes in a whole 16-bit unit per step, not single bytes; the unsigned multiplication
        // wraps by design.
        hash ^= c.unicode();
        hash *= 0x01000193u;
    }
    return hash;
}

QString LocalEmbeddingEngine::stem(QString word) {
    // Lengths are tested again after each cut. "passes" loses "es" to become "pass", then "s" to
    // become "pas"; "boxes" stops at "box".
    if (word.size() > 5 && endsWith(word, QLatin1StringView("ing")))
        word.chop(3);
    if (word.size() > 4 && endsWith(word, QLatin1StringView("ed")))
        word.chop(2);
    if (word.size() > 4 && endsWith(word, QLatin1StringView("es")))
        word.chop(2);
    if (word.size() > 3 && endsWith(word, QLatin1StringView("s")))
        word.chop(1);
    return word;
}

void LocalEmbeddingEngine::accumulateFeature(std::span<float> vector, std::uint32_t h, double weight) {
    // The vector must not be empty, or the modulo divides by zero. With 384 buckets, h = 388 lands
    // in bucket 4 with a plus sign, and h = 6 in bucket 6 with a minus.
    const std::size_t bucket = h % vector.size();
    const double sign = (h & 2u) ? -1.0 : 1.0;
    vector[bucket] = static_cast<float>(double(vector[bucket]) + sign * weight);
}

Embedding LocalEmbeddingEngine::embedText(const QString& text) const {
    Embedding vector(std::size_t(dimension_), 0.0f);
    const QString t = canonicalQueryText(text).toLower();
    if (t.isEmpty())
        return vector;

    // Tokens are the runs of letters and digits, read by code point so that a letter outside
    // the Basic Multilingual Plane stays inside its word.
    qsizetype start = -1;
    qsizetype i = 0;
    const qsizetype n = t.size();
    while (i < n) {
        char32_t cp = t.at(i).unicode();
        qsizetype width = 1;
        // An unpaired surrogate falls through as a single unit, so the scan still moves forward
        // and stays within the text.
        if (QChar::isHighSurrogate(cp) && i + 1 < n && t.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(t.at(i), t.at(i + 1));
            width = 2;
        }
        const bool inWord = QChar::isLetterOrNumber(cp);
        if (inWord && start < 0)
            start = i;
        if (!inWord && start >= 0) {
            addToken(vector, t.mid(start, i - start));
            start = -1;
        }
        i += width;
    }
    // A word that runs to the end of the text has no separator after it to close it in the loop.
    if (start >= 0)
        addToken(vector, t.mid(start));

    double sum = 0.0;
    for (const float x : vector)
        sum += double(x) * double(x);
    // An all-zero vector stays as it is, since scaling it would divide by zero.
    if (sum > 0.0) {
        const double scale = 1.0 / std::sqrt(sum);
        for (float& x : vector)
            x = static_cast<float>(double(x) * scale);
    }
    return vector;
}

}  // namespace idealoom
