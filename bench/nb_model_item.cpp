// Item JSON reading and writing, done for every item whenever a vault is opened or saved.
#include <benchmark/benchmark.h>

#include "nb_model/item.hpp"
#include "sample_item.hpp"

namespace {

nb_model::Item sample() {
  return nb_bench::sample_item(400);
}

void BM_ItemWrite(benchmark::State& state) {
  const auto item = sample();
  for (auto _ : state)
    benchmark::DoNotOptimize(item.to_json());
}
BENCHMARK(BM_ItemWrite);

void BM_ItemRead(benchmark::State& state) {
  const auto text = sample().to_json();
  for (auto _ : state)
    benchmark::DoNotOptimize(nb_model::Item::from_json(text.view()));
}
BENCHMARK(BM_ItemRead);

}  // namespace
