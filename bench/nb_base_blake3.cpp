// BLAKE3 throughput on a typical manifest-sized input and on a large one.
#include <benchmark/benchmark.h>

#include <vector>

#include "nb_base/blake3.hpp"

namespace {

void BM_Blake3(benchmark::State& state) {
  std::vector<std::uint8_t> input(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < input.size(); ++i)
    input[i] = static_cast<std::uint8_t>(i % 251);
  for (auto _ : state)
    benchmark::DoNotOptimize(nb_base::blake3(input));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Blake3)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace
