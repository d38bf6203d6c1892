// derive_keys at the default parameters beside a bare argon2id_hash_raw of the same cost. The
// paired benchmark alternates the two (in both orders) in one loop and reports derive/argon2 as
// "ratio": the derivation's own work (normalisation, HKDF) should add under 2%.
#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

#include "bare_argon2.hpp"
#include "nb_crypto/kdf.hpp"
#include "paired.hpp"

namespace {

constexpr std::string_view kPassword = "correct horse battery staple";
const std::array<std::uint8_t, 16> kSecretKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

void derive(const nb_crypto::KdfParams& params, const nb_base::Uuid& account) {
  auto keys = nb_crypto::derive_keys(kPassword, kSecretKey, account, params);
  benchmark::DoNotOptimize(keys);
}

void BM_Argon2idHashRaw(benchmark::State& state) {
  const auto params = nb_crypto::default_params();
  for (auto _ : state)
    nb_bench::bare_argon2(params, kPassword);
}
BENCHMARK(BM_Argon2idHashRaw)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_DeriveKeys(benchmark::State& state) {
  const auto params = nb_crypto::default_params();
  const auto account = nb_base::Uuid::v4();
  for (auto _ : state)
    derive(params, account);
}
BENCHMARK(BM_DeriveKeys)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_DeriveKeysOverArgon2(benchmark::State& state) {
  const auto params = nb_crypto::default_params();
  const auto account = nb_base::Uuid::v4();
  nb_bench::alternate<std::milli>(
      state, {.reference = "argon2_ms", .measured = "derive_ms", .takeTurns = true},
      [&] {
        nb_bench::bare_argon2(params, kPassword);
        return true;
      },
      [&] {
        derive(params, account);
        return true;
      });
}
BENCHMARK(BM_DeriveKeysOverArgon2)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
