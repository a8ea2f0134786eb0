/*
 * Times two separate pieces of crypto work: deriving a 32-byte key from a password, and encrypting
 * then decrypting a settings object. The derivation is handed all its inputs as arguments, while
 * the settings round trip runs with an active master key that is set before its loop and cleared
 * after it.
 */
#include <benchmark/benchmark.h>

#include <QJsonObject>

#include "core/crypto/active_master_key.h"
#include "core/crypto/crypto_primitives.h"
#include "core/crypto/key_manager.h"
#include "core/crypto/secure_settings_codec.h"

namespace {

using namespace idealoom;

// One unlock attempt: the real-cost derivation (32 MiB, 3 passes, 4 lanes).
void BM_Argon2idUnlockCost(benchmark::State& state) {
    const QByteArray password("correct horse battery staple");
    // The salt is drawn once, before the loop, so that random number generation stays out of the
    // measured time.
    const QByteArray salt = crypto::randomBytes(16);
    const auto parameters = key_manager_testing::productionParameters();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            crypto::argon2idDerive(crypto::asBytes(password), crypto::asBytes(salt), parameters, 32));
    }
}
BENCHMARK(BM_Argon2idUnlockCost)->Unit(benchmark::kMillisecond);

// Every settings read and write: HKDF sub-key plus AES-GCM over a typical settings object.
void BM_SettingsRoundTrip(benchmark::State& state) {
    std::array<unsigned char, 32> bytes{};
    bytes.fill(7);
    ActiveMasterKey::set(MasterKey::fromBytes(bytes));
    QJsonObject settings{{"theme_mode", "dark"},
                         {"ai_provider_id", "ollama"},
                         {"ai_model", "qwen2.5:7b"},
                         {"ai_base_url", "http://localhost:11434"},
                         {"ui_text_scale", 1.15}};
    // One iteration covers both directions, so the reported time is the sum of encrypting and
    // decrypting.
    for (auto _ : state)
        benchmark::DoNotOptimize(SecureSettingsCodec::decrypt(SecureSettingsCodec::encrypt(settings)));
    ActiveMasterKey::clear();
}
BENCHMARK(BM_SettingsRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
