// Item JSON reading and writing, done for every item whenever a vault is opened or saved.
#include <benchmark/benchmark.h>

#include "nb_model/item.hpp"

namespace {

nb_model::Item sample() {
  auto item = nb_model::Item::create("Example account", 1700000000);
  item.username = "someone@example.com";
  item.password = nb_base::SecretString("correct horse battery staple");
  item.urls = {"https://example.com/login", "https://www.example.com"};
  item.notes = nb_base::SecretString(std::string(400, 'n'));
  item.tags = {"work", "email"};
  item.passkeys.push_back(
      nb_model::Passkey{nb_base::SecretBytes(16, 1), nb_base::SecretString("example.com"),
                        nb_base::SecretBytes(16, 2), nb_base::SecretString("someone"),
                        nb_base::SecretBytes(138, 3), 0, 1700000000});
  return item;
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
