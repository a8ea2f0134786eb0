/*
 * Turns embeddings into bytes and back, and scores how alike two of them are. Both directions fix
 * the byte order, so the stored bytes do not depend on the machine.
 */
#include "features/embeddings/vector_codec.h"

#include <QtEndian>
#include <bit>
#include <cmath>
#include <cstdint>

namespace idealoom {

QByteArray encodeEmbedding(const Embedding& vector) {
    QByteArray bytes(qsizetype(vector.size() * 4), Qt::Uninitialized);
    auto* out = reinterpret_cast<uchar*>(bytes.data());
    // Each float goes out by its bit pattern: 1.0f is 0x3F800000 and becomes the bytes 00 00 80
    // 3F.
    for (std::size_t i = 0; i < vector.size(); ++i)
        qToLittleEndian(std::bit_cast<std::uint32_t>(vector[i]), out + 4 * i);
    return bytes;
}

std::optional<Embedding> decodeEmbedding(const std::optional<QByteArray>& bytes) {
    // An empty vector encodes to no bytes and so comes back as none, not as an empty vector.
    if (!bytes || bytes->isEmpty() || bytes->size() % 4 != 0)
        return std::nullopt;
    const auto* in = reinterpret_cast<const uchar*>(bytes->constData());
    Embedding vector(std::size_t(bytes->size() / 4));
    for (std::size_t i = 0; i < vector.size(); ++i)
        vector[i] = std::bit_cast<float>(qFromLittleEndian<std::uint32_t>(in + 4 * i));
    return vector;
}

double cosineSimilarity(const Embedding& a, const Embedding& b) {
    if (a.size() != b.size() || a.empty())
        return 0.0;
    double dot = 0.0;
    double na = 0.0;
    double nb = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double x = a[i];
        const double y = b[i];
        dot += x * y;
        na += x * x;
        nb += y * y;
    }
    // Without this check a zero vector would divide 0 by 0 and give NaN.
    if (na == 0.0 || nb == 0.0)
        return 0.0;
    return dot / (std::sqrt(na) * std::sqrt(nb));
}

}  // namespace idealoom
