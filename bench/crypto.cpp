// The admin password check's PBKDF2-HMAC-SHA-256 of 200,000 iterations beside the same derivation
// asked of libcrypto directly.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string>

#include "session/crypto.h"

using namespace tarven;

namespace {

// PBKDF2's work grows linearly with this count, so both benchmarks must use the same one to be
// comparable.
constexpr int iterations = 200000;
const std::string password = "correct horse battery staple";
const std::array<std::uint8_t, 16> salt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void BM_Pbkdf2(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(pbkdf2HmacSha256(password, salt.data(), salt.size(), iterations));
}
void BM_Pbkdf2Libcrypto(benchmark::State& state) {
    // 32 bytes is exactly one SHA-256 output, so PBKDF2 computes a single block here; even one
    // byte more would need a second block and double the time.
    std::array<std::uint8_t, 32> out{};
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(),
                          static_cast<int>(out.size()), out.data());
        // The derived key is not read anywhere else, so these two calls make the compiler treat it
        // as used.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(BM_Pbkdf2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pbkdf2Libcrypto)->Unit(benchmark::kMillisecond);
