// Item sealing and opening of 1 KiB items (items per second) and unwrapping an account keyset.
#include <benchmark/benchmark.h>

#include <vector>

#include "nb_crypto/item.hpp"
#include "nb_crypto/keys.hpp"

namespace {

// Three random ids, made once per benchmark; opening passes the same three in the same order as
// sealing.
struct Ids {
  nb_base::Uuid first = nb_base::Uuid::v4(), second = nb_base::Uuid::v4(),
                third = nb_base::Uuid::v4();
};

void BM_SealItem1KiB(benchmark::State& state) {
  const Ids ids;
  // The key and the plaintext are made before the loop, so that only sealing is timed.
  const auto vault_key = nb_crypto::SymKey::generate();
  const std::vector<std::uint8_t> item(1024, 'x');
  for (auto _ : state)
    benchmark::DoNotOptimize(
        nb_crypto::seal_item(ids.first, ids.second, ids.third, vault_key, item));
  // One item per pass, so the reported rate is seals per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_SealItem1KiB);

void BM_OpenItem1KiB(benchmark::State& state) {
  const Ids ids;
  const auto vault_key = nb_crypto::SymKey::generate();
  const std::vector<std::uint8_t> item(1024, 'x');
  // Sealed once and opened again on every pass, which keeps the cost of sealing out of the figure.
  const auto sealed = nb_crypto::seal_item(ids.first, ids.second, ids.third, vault_key, item);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        nb_crypto::open_item(ids.first, ids.second, ids.third, vault_key, *sealed));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_OpenItem1KiB);

void BM_UnwrapKeyset(benchmark::State& state) {
  const auto account = nb_base::Uuid::v4();
  const auto unlock = nb_crypto::SymKey::generate();
  // Generating and wrapping happen once, outside the timing. Unwrapping is given the same account
  // id and unlock key that were used here.
  const auto wrapped = nb_crypto::AccountKeyset::generate(account).wrap(unlock);
  for (auto _ : state)
    benchmark::DoNotOptimize(nb_crypto::AccountKeyset::unwrap(account, unlock, *wrapped));
}
BENCHMARK(BM_UnwrapKeyset);

}  // namespace
