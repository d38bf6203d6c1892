// Passkey creation and one assertion: what a sign-in with a passkey costs the core.
#include <benchmark/benchmark.h>

#include <vector>

#include "nb_model/passkey.hpp"

namespace {

const std::uint8_t kHandle[] = {1, 2, 3, 4};

void BM_Generate(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(nb_model::generate("example.com", kHandle, "user", 0));
}
BENCHMARK(BM_Generate);

void BM_Assertion(benchmark::State& state) {
  const auto passkey = nb_model::generate("example.com", kHandle, "user", 0).value();
  const std::vector<std::uint8_t> hash(32, 7);
  for (auto _ : state)
    benchmark::DoNotOptimize(nb_model::assertion(passkey, "example.com", hash));
}
BENCHMARK(BM_Assertion);

}  // namespace
