// derive_keys at the default parameters beside a bare argon2id_hash_raw of the same cost. The
// paired benchmark alternates the two (in both orders) in one loop and reports derive/argon2 as
// "ratio": the derivation's own work (normalisation, HKDF) should add under 2%.
#include <argon2.h>
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <string_view>

#include "nb_crypto/kdf.hpp"

namespace {

constexpr std::string_view kPassword = "correct horse battery staple";
const std::array<std::uint8_t, 16> kSecretKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

void bare_argon2(const nb_crypto::KdfParams& params) {
  std::array<std::uint8_t, 32> out{};
  argon2id_hash_raw(params.t, params.m_kib, params.p, kPassword.data(), kPassword.size(),
                    params.salt.data(), params.salt.size(), out.data(), out.size());
  benchmark::DoNotOptimize(out);
}

void derive(const nb_crypto::KdfParams& params, const nb_base::Uuid& account) {
  auto keys = nb_crypto::derive_keys(kPassword, kSecretKey, account, params);
  benchmark::DoNotOptimize(keys);
}

void BM_Argon2idHashRaw(benchmark::State& state) {
  const auto params = nb_crypto::default_params();
  for (auto _ : state)
    bare_argon2(params);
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
  using Clock = std::chrono::steady_clock;
  const auto params = nb_crypto::default_params();
  const auto account = nb_base::Uuid::v4();
  Clock::duration argon2{}, derived{};
  bool argon2_first = true;  // alternated, so neither call always runs on a warmed heap
  for (auto _ : state) {
    for (int step = 0; step < 2; ++step) {
      const bool run_argon2 = (step == 0) == argon2_first;
      const auto start = Clock::now();
      if (run_argon2)
        bare_argon2(params);
      else
        derive(params, account);
      (run_argon2 ? argon2 : derived) += Clock::now() - start;
    }
    argon2_first = !argon2_first;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["argon2_ms"] = std::chrono::duration<double, std::milli>(argon2).count() / n;
  state.counters["derive_ms"] = std::chrono::duration<double, std::milli>(derived).count() / n;
  state.counters["ratio"] =
      std::chrono::duration<double>(derived) / std::chrono::duration<double>(argon2);
}
BENCHMARK(BM_DeriveKeysOverArgon2)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
