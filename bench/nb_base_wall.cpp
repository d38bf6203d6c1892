// The cost of the second wall: the same work with every freed block wiped (/1) and without the
// wipe (/0), in one run, against glibc's own malloc and free called bare. The ratio of the lines
// is the wall's price.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "nb_base/json.hpp"
#include "nb_base/random.hpp"
#include "nb_base/wiping_heap.hpp"
#include "nb_crypto/item.hpp"
#include "nb_crypto/keys.hpp"
#include "nb_model/item.hpp"
#include "nb_store/sqlite_store.hpp"
#include "sample_item.hpp"

namespace {

using nb_base::wiping_heap_testing::set_wiping;

// The wipe on or off for one benchmark, back on afterwards.
struct Wall {
  explicit Wall(const benchmark::State& state) { set_wiping(state.range(0) != 0); }
  ~Wall() { set_wiping(true); }
};

// A login of about 1 KiB of JSON.
nb_model::Item sample() {
  return nb_bench::sample_item(600);
}

void BM_ItemSealOpenRead(benchmark::State& state) {
  const Wall wall(state);
  const auto item = sample();
  const auto id = nb_base::Uuid::v4();
  const auto key = nb_crypto::SymKey::generate();
  for (auto _ : state) {
    const auto sealed = nb_crypto::seal_item(id, id, item.id, key, item.to_json().bytes());
    const auto plaintext = nb_crypto::open_item(id, id, item.id, key, *sealed);
    benchmark::DoNotOptimize(nb_model::Item::from_json(nb_base::ByteView(*plaintext)));
  }
}

void BM_JsonRead1KiB(benchmark::State& state) {
  const Wall wall(state);
  const auto text = sample().to_json();
  state.counters["bytes"] = static_cast<double>(text.size());
  for (auto _ : state)
    benchmark::DoNotOptimize(nb_base::json::parse(text.view()));
}

// 1,000 items of 1 KiB sealed payloads listed from a SQLite vault file.
void BM_SqliteList(benchmark::State& state) {
  const Wall wall(state);
  std::string tmpl = (std::filesystem::temp_directory_path() / "nb_bench_XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(tmpl.data());
  {
    auto store = nb_store::SqliteStore::open(dir / "vault.sqlite").value();
    const auto vault = nb_base::Uuid::v4();
    auto sealed = [](std::size_t size) {
      nb_store::Envelope e;
      e.kid = nb_base::Uuid::v4();
      e.n.resize(24);
      e.ct.resize(size + 16);
      nb_base::random_bytes(e.ct);
      return e;
    };
    for (int i = 0; i < 1000; ++i) {
      nb_store::ItemRecord r{nb_base::Uuid::v4(),
                             static_cast<std::uint64_t>(i + 1),
                             false,
                             sealed(32),
                             sealed(1024),
                             nb_base::Uuid::v4(),
                             "2026-12-21T14:00:00Z"};
      if (!store.put(vault, {r, r, nb_store::ItemState::Clean})) state.SkipWithError("put");
    }
    for (auto _ : state) {
      auto all = store.list(vault);
      if (!all || all->size() != 1000) state.SkipWithError("list failed");
      benchmark::DoNotOptimize(all);
    }
  }
  std::filesystem::remove_all(dir);
}

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void __libc_free(void* block);

// The reference: glibc's allocator, past the program's malloc and free.
void BM_GlibcMallocFree(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    void* p = __libc_malloc(size);
    benchmark::DoNotOptimize(p);
    static_cast<char*>(p)[0] = 1;
    __libc_free(p);
  }
}

// The price per block of the program's malloc and free (the wipe off still pays for the call).
void BM_MallocFree(benchmark::State& state) {
  const Wall wall(state);
  const auto size = static_cast<std::size_t>(state.range(1));
  for (auto _ : state) {
    void* p = std::malloc(size);
    benchmark::DoNotOptimize(p);
    static_cast<char*>(p)[0] = 1;
    std::free(p);
  }
}

void BM_NewDelete(benchmark::State& state) {
  const Wall wall(state);
  const auto size = static_cast<std::size_t>(state.range(1));
  for (auto _ : state) {
    auto* p = new char[size];
    benchmark::DoNotOptimize(p);
    delete[] p;
  }
}

BENCHMARK(BM_ItemSealOpenRead)->Arg(0)->Arg(1);
BENCHMARK(BM_JsonRead1KiB)->Arg(0)->Arg(1);
BENCHMARK(BM_SqliteList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlibcMallocFree)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_MallocFree)->ArgsProduct({{0, 1}, {64, 4096, 1 << 20}});
BENCHMARK(BM_NewDelete)->ArgsProduct({{0, 1}, {64, 4096, 1 << 20}});

}  // namespace
