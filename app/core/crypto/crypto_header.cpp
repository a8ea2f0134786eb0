/*
 * Turns a CryptoHeader into JSON text and back. Reading is the strict side: each required member
 * is fetched through helpers that check presence, type and range, and the first failed check
 * throws KeyHeaderError, so a caller gets a complete header or none. The upper limits for the
 * Argon2 costs are multiples of the values the program writes. Parallelism is read before memory
 * because the lower bound for memory depends on it.
 */
#include "core/crypto/crypto_header.h"

#include <nlohmann/json.hpp>
#include <string>

namespace idealoom {
namespace {

using nlohmann::ordered_json;

// The program writes 32768 KiB, 3 passes and 4 lanes. A header asking for more than four times
// that cost could only come from a damaged or hostile file; deriving with it would keep the unlock
// busy (with no way to cancel) instead of failing.
constexpr int kWrittenMemoryKiB = 32768;
constexpr int kWrittenIterations = 3;
constexpr int kWrittenParallelism = 4;
constexpr int kCostMargin = 4;
constexpr int kMaxMemoryKiB = kCostMargin * kWrittenMemoryKiB;
constexpr int kMaxIterations = kCostMargin * kWrittenIterations;
constexpr int kMaxParallelism = kCostMargin * kWrittenParallelism;
// Memory times passes has its own limit, 4 * 32768 * 3 = 393216: a header may ask for 131072 KiB
// with 3 passes or 32768 KiB with 12, but not for both maxima at once.
constexpr long long kMaxCost = static_cast<long long>(kCostMargin) * kWrittenMemoryKiB * kWrittenIterations;
constexpr int kMinSaltLength = 8;

std::string toBase64(const QByteArray& bytes) {
    return bytes.toBase64().toStdString();
}

const ordered_json& member(const ordered_json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end())
        throw KeyHeaderError(std::string("member ") + name + " missing");
    return *found;
}

QByteArray bytesMember(const ordered_json& object, const char* name) {
    const ordered_json& value = member(object, name);
    if (!value.is_string())
        throw KeyHeaderError(std::string("member ") + name + " is not a string");
    // A stray character must fail the whole decoding; Qt's default would skip it and return
    // different bytes without a word.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(value.get<std::string>()),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw KeyHeaderError(std::string("member ") + name + " is not base64");
    return decoded.decoded;
}

int integerMember(const ordered_json& object, const char* name, int min, int max) {
    const ordered_json& value = member(object, name);
    if (!value.is_number_integer())
        throw KeyHeaderError(std::string("member ") + name + " is not an integer");
    // Read wide so that the range check sees the value before it is narrowed to int. An unsigned
    // number too big for long long turns negative here and falls below min, which is at least 1
    // for the members read in this way.
    const auto number = value.get<long long>();
    if (number < min || number > max)
        throw KeyHeaderError(std::string("member ") + name + " out of range");
    return static_cast<int>(number);
}

}  // namespace

crypto::Argon2Parameters CryptoHeader::kdfParameters() const {
    return {static_cast<std::uint32_t>(memoryKiB), static_cast<std::uint32_t>(iterations),
            static_cast<std::uint32_t>(parallelism)};
}

QByteArray CryptoHeader::toJsonText() const {
    ordered_json object;
    object["version"] = 1;
    object["kdf"] = "argon2id";
    object["salt"] = toBase64(salt);
    object["memoryKiB"] = memoryKiB;
    object["iterations"] = iterations;
    object["parallelism"] = parallelism;
    object["verifyNonce"] = toBase64(verifyNonce);
    object["verifyCipher"] = toBase64(verifyCipher);
    object["usesKeyFile"] = usesKeyFile;
    return QByteArray::fromStdString(object.dump(2));
}

CryptoHeader CryptoHeader::fromJsonText(const QByteArray& text) {
    const ordered_json object = ordered_json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (object.is_discarded())
        throw KeyHeaderError("not valid JSON");
    if (!object.is_object())
        throw KeyHeaderError("not a JSON object");
    CryptoHeader header;
    header.salt = bytesMember(object, "salt");
    if (header.salt.size() < kMinSaltLength)
        throw KeyHeaderError("member salt too short");
    header.parallelism = integerMember(object, "parallelism", 1, kMaxParallelism);
    // Argon2 needs at least 8 KiB for each lane, so with 4 lanes the smallest accepted value is
    // 32.
    header.memoryKiB = integerMember(object, "memoryKiB", 8 * header.parallelism, kMaxMemoryKiB);
    header.iterations = integerMember(object, "iterations", 1, kMaxIterations);
    if (static_cast<long long>(header.memoryKiB) * header.iterations > kMaxCost)
        throw KeyHeaderError("memoryKiB and iterations together out of range");
    header.verifyNonce = bytesMember(object, "verifyNonce");
    header.verifyCipher = bytesMember(object, "verifyCipher");
    const auto usesKeyFile = object.find("usesKeyFile");
    if (usesKeyFile != object.end()) {
        if (!usesKeyFile->is_boolean())
            throw KeyHeaderError("member usesKeyFile is not a boolean");
        header.usesKeyFile = usesKeyFile->get<bool>();
    }
    return header;
}

}  // namespace idealoom
