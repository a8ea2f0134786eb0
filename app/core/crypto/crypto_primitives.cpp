/*
 * Wraps OpenSSL and the Argon2 library behind functions that report a library failure by throwing
 * CryptoError. Digests and derived keys come back in SecretBytes, while random bytes and AES-GCM
 * texts are plain QByteArray. Both AES-GCM directions start from newCipherContext and then feed
 * the text, finish and handle the tag in the order OpenSSL needs. Argon2 takes its working memory
 * through the two callbacks defined here.
 */
#include "core/crypto/crypto_primitives.h"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>

#include "core/crypto/secure_memory.h"

namespace idealoom::crypto {
namespace {

// Argon2's working memory holds the blocks from which the key follows; it goes into secure pages.
int allocateArgon2Memory(uint8_t** memory, size_t bytes) {
    // Argon2 is a C library that expects an error code, so the exception has to end here and must
    // not travel through its frames.
    try {
        *memory = static_cast<uint8_t*>(allocateSecure(bytes));
        return ARGON2_OK;
    } catch (const std::bad_alloc&) {
        *memory = nullptr;
        return ARGON2_MEMORY_ALLOCATION_ERROR;
    }
}

void freeArgon2Memory(uint8_t* memory, size_t bytes) {
    freeSecure(memory, bytes);
}

// Deeper than Argon2's own frames (its block state and BLAKE2b temporaries) ever reach.
constexpr std::size_t kArgon2StackDepth = 256 * 1024;

constexpr std::size_t kAes256KeyLength = 32;

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Returns a context ready for the update calls. The lengths are checked first because OpenSSL
// receives bare pointers: it reads 32 key bytes and 12 nonce bytes whatever the buffers hold.
CipherContext newCipherContext(std::span<const unsigned char> key, const QByteArray& nonce, bool encrypting) {
    if (key.size() != kAes256KeyLength)
        throw CryptoError("AES-256-GCM needs a 32-byte key");
    if (nonce.size() != kAesGcmNonceLength)
        throw CryptoError("AES-GCM needs a 12-byte nonce");
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        throw CryptoError("AES-GCM context unavailable");
    const auto init = encrypting ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    if (init(context.get(), EVP_aes_256_gcm(), nullptr, key.data(),
             reinterpret_cast<const unsigned char*>(nonce.constData())) != 1)
        throw CryptoError("AES-GCM initialisation failed");
    return context;
}

}  // namespace

QByteArray randomBytes(int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    // The buffer is uninitialized, so a failed call must throw; otherwise leftover memory would
    // pass for a random salt or nonce. A count of 0 gives an empty array without asking the
    // generator.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        throw CryptoError("secure random source failed");
    return bytes;
}

SecretBytes sha256(std::span<const unsigned char> data) {
    SecretBytes digest(32);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != 32)
        throw CryptoError("SHA-256 failed");
    return digest;
}

SecretBytes hkdfSha256(std::span<const unsigned char> inputKey, std::span<const unsigned char> info,
                       std::size_t length) {
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                          EVP_KDF_free);
    if (!kdf)
        throw CryptoError("HKDF unavailable");
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()),
                                                                      EVP_KDF_CTX_free);
    if (!context)
        throw CryptoError("HKDF context unavailable");
    // OpenSSL's parameter takes a non-const char pointer and does not copy the text, so this array
    // has to outlive the derive call. The size 0 given with it makes OpenSSL measure the string
    // itself.
    char digest[] = "SHA256";
    // Without a salt parameter OpenSSL uses a zero-filled salt of hash length, which RFC 5869 defines
    // as the meaning of an empty salt.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(inputKey.data()),
                                          inputKey.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<unsigned char*>(info.data()),
                                          info.size()),
        OSSL_PARAM_construct_end(),
    };
    SecretBytes output(length);
    // HKDF with SHA-256 can give at most 255 * 32 = 8160 bytes; a longer request fails here and
    // throws.
    if (EVP_KDF_derive(context.get(), output.data(), output.size(), params) != 1)
        throw CryptoError("HKDF derivation failed");
    return output;
}

QByteArray aesGcmEncrypt(std::span<const unsigned char> key, const QByteArray& nonce,
                         const QByteArray& plaintext) {
    CipherContext context = newCipherContext(key, nonce, true);
    // GCM adds no padding, so the ciphertext is as long as the plaintext: 24 bytes of text give 24
    // + 16 = 40 bytes of output.
    QByteArray output(plaintext.size() + kAesGcmTagLength, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    int written = 0;
    // An empty plaintext skips the update; the final call still produces a tag, and the output is
    // those 16 bytes alone.
    if (!plaintext.isEmpty() &&
        EVP_EncryptUpdate(context.get(), out, &written,
                          reinterpret_cast<const unsigned char*>(plaintext.constData()),
                          static_cast<int>(plaintext.size())) != 1)
        throw CryptoError("AES-GCM encryption failed");
    int finalWritten = 0;
    // In GCM this call adds no ciphertext, but it completes the tag, so it must come before the
    // tag is fetched.
    if (EVP_EncryptFinal_ex(context.get(), out + written, &finalWritten) != 1)
        throw CryptoError("AES-GCM encryption failed");
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kAesGcmTagLength, out + plaintext.size()) !=
        1)
        throw CryptoError("AES-GCM tag unavailable");
    return output;
}

QByteArray aesGcmDecrypt(std::span<const unsigned char> key, const QByteArray& nonce,
                         const QByteArray& ciphertextAndTag) {
    // Exactly 16 bytes are accepted: that is the tag of an empty text.
    if (ciphertextAndTag.size() < kAesGcmTagLength)
        throw CryptoError("AES-GCM input shorter than its tag");
    CipherContext context = newCipherContext(key, nonce, false);
    const qsizetype cipherLength = ciphertextAndTag.size() - kAesGcmTagLength;
    const auto* in = reinterpret_cast<const unsigned char*>(ciphertextAndTag.constData());
    QByteArray plaintext(cipherLength, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
    int written = 0;
    // Plaintext is written here before the tag has been checked, so each failure from this point
    // on wipes the buffer before it throws.
    if (cipherLength > 0 &&
        EVP_DecryptUpdate(context.get(), out, &written, in, static_cast<int>(cipherLength)) != 1) {
        secureWipe(plaintext);
        throw CryptoError("AES-GCM decryption failed");
    }
    // The expected tag has to be set before the final call, which does the comparing. OpenSSL only
    // reads it; the cast is there for the C interface.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kAesGcmTagLength,
                            const_cast<unsigned char*>(in + cipherLength)) != 1) {
        secureWipe(plaintext);
        throw CryptoError("AES-GCM tag not accepted");
    }
    int finalWritten = 0;
    if (EVP_DecryptFinal_ex(context.get(), out + written, &finalWritten) != 1) {
        // Nothing of an unauthenticated plaintext may leave this function.
        secureWipe(plaintext);
        throw AuthenticationError();
    }
    return plaintext;
}

// Fills the argon2_context by hand because the library's simpler hash calls accept neither a
// secret nor memory callbacks.
SecretBytes argon2idDerive(std::span<const unsigned char> password, std::span<const unsigned char> salt,
                           const Argon2Parameters& parameters, std::size_t outputLength,
                           std::span<const unsigned char> secret,
                           std::span<const unsigned char> associatedData) {
    SecretBytes output(outputLength);
    // argon2_ctx takes non-const pointers but only reads the inputs while the clear flags are off.
    argon2_context context{};
    context.out = output.data();
    context.outlen = static_cast<uint32_t>(output.size());
    context.pwd = const_cast<uint8_t*>(password.data());
    context.pwdlen = static_cast<uint32_t>(password.size());
    context.salt = const_cast<uint8_t*>(salt.data());
    context.saltlen = static_cast<uint32_t>(salt.size());
    context.secret = secret.empty() ? nullptr : const_cast<uint8_t*>(secret.data());
    context.secretlen = static_cast<uint32_t>(secret.size());
    context.ad = associatedData.empty() ? nullptr : const_cast<uint8_t*>(associatedData.data());
    context.adlen = static_cast<uint32_t>(associatedData.size());
    // Passes, memory and lanes all enter the result, so deriving the same key again needs the same
    // three values as when it was made.
    context.t_cost = parameters.iterations;
    context.m_cost = parameters.memoryKiB;
    context.lanes = parameters.parallelism;
    // The lanes run one after the other on this thread: threads of Argon2's own would keep the last
    // block of each lane on stacks that nobody wipes (the result does not depend on this).
    context.threads = 1;
    context.version = ARGON2_VERSION_13;
    context.flags = ARGON2_DEFAULT_FLAGS;
    context.allocate_cbk = allocateArgon2Memory;
    context.free_cbk = freeArgon2Memory;
    const int result = argon2_ctx(&context, Argon2_id);
    // Wiped before the result is looked at, so that the stack of a failed run is cleared too.
    wipeStackBelow(kArgon2StackDepth);
    if (result != ARGON2_OK)
        throw CryptoError(std::string("Argon2id failed: ") + argon2_error_message(result));
    return output;
}

// Uses OPENSSL_cleanse because a compiler may drop a plain memset on memory that is released right
// afterwards.
void secureWipe(QByteArray& bytes) {
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size()));
    bytes.clear();
}

// A QString holds 16-bit units, so 10 of them mean 20 bytes to overwrite.
void secureWipe(QString& text) {
    if (!text.isEmpty())
        OPENSSL_cleanse(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

}  // namespace idealoom::crypto
