// put and list of 10,000 items with 1 KiB sealed payloads in both stores, and the Envelope JSON
// work those operations contain (each synced item holds four Envelopes: current and base).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "bare_sql.hpp"
#include "nb_base/random.hpp"
#include "nb_store/memory_store.hpp"
#include "nb_store/sqlite_store.hpp"

namespace {

using namespace nb_store;
// Compares writing and listing 10,000 items in the SQLite and memory stores, with a bare SQL read
// and the Envelope JSON work as yardsticks. One generated item set and one vault id serve all the
// benchmarks. The templates put_all and list_all take a factory for a fixture and reach its store
// through the Store interface, so both stores go through the same steps.
constexpr int kItems = 10000;

// Fills an Envelope with random bytes of the right sizes; nothing is encrypted. The ciphertext is
// 16 bytes longer than the plaintext: 1024 gives 1040, and 32 gives 48.
Envelope sealed(std::size_t plaintext) {
  Envelope e;
  e.kid = Uuid::v4();
  e.n.resize(24);
  e.ct.resize(plaintext + 16);
  nb_base::random_bytes(e.n);
  nb_base::random_bytes(e.ct);
  return e;
}

std::vector<LocalItem> make_items() {
  std::vector<LocalItem> items;
  items.reserve(kItems);
  for (int i = 0; i < kItems; ++i) {
    ItemRecord r{Uuid::v4(),
                 static_cast<std::uint64_t>(i + 1),
                 false,
                 sealed(32),
                 sealed(1024),
                 Uuid::v4(),
                 "2026-12-21T14:00:00Z"};
    // Current and base are equal copies, which BM_EnvelopeParse relies on.
    items.push_back(LocalItem{r, r, ItemState::Clean});
  }
  return items;
}

// Built on the first call and then shared for the rest of the process.
const std::vector<LocalItem>& items() {
  static const auto all = make_items();
  return all;
}

const Uuid kVault = Uuid::v4();

struct SqliteFixture {
  SqliteFixture() {
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "nb_bench_XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    store = std::make_unique<SqliteStore>(SqliteStore::open(dir / "vault.sqlite").value());
  }
  ~SqliteFixture() {
    // The store must go before its directory, so that the database is closed when its files are
    // removed.
    store.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::unique_ptr<SqliteStore> store;
};

template <class Make>
void put_all(benchmark::State& state, Make make) {
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh store for each iteration makes every put an insert, never an overwrite; creating it
    // is not timed.
    auto holder = make();
    Store& s = *holder.store;
    state.ResumeTiming();
    for (const auto& item : items()) {
      if (!s.put(kVault, item)) state.SkipWithError("put failed");
    }
  }
  // The inverted rate is time per item: an iteration of 20 ms over 10,000 items shows as 2 us.
  state.counters["per_item"] = benchmark::Counter(
      static_cast<double>(kItems),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <class Make>
void list_all(benchmark::State& state, Make make) {
  auto holder = make();
  Store& s = *holder.store;
  (void)s.batch([&]() -> StoreResult<void> {
    // The fill runs as one batch, unlike the separate puts in put_all, and stops at the first put
    // that fails.
    for (const auto& item : items()) {
      if (auto r = s.put(kVault, item); !r) return r;
    }
    return {};
  });
  for (auto _ : state) {
    auto all = s.list(kVault);
    // The result of the fill was discarded, so this size check is also what reveals one that
    // stopped early.
    if (!all || all->size() != items().size()) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(all);
  }
  state.counters["per_item"] = benchmark::Counter(
      static_cast<double>(kItems),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

struct MemoryFixture {
  // The member must be called store, as in SqliteFixture, because the templates use that name.
  std::unique_ptr<MemoryStore> store = std::make_unique<MemoryStore>();
};

void BM_SqlitePut(benchmark::State& s) {
  // SqliteFixture can be neither copied nor moved, so the factory has to return a temporary, which
  // is built directly in the caller's holder.
  put_all(s, [] { return SqliteFixture(); });
}
void BM_SqliteList(benchmark::State& s) {
  list_all(s, [] { return SqliteFixture(); });
}

// The bare SQL read of the same rows, in the order they lie in the file: the floor under list.
void BM_SqliteBareRead(benchmark::State& state) {
  SqliteFixture holder;
  (void)holder.store->batch([&]() -> StoreResult<void> {
    for (const auto& item : items()) {
      if (auto r = holder.store->put(kVault, item); !r) return r;
    }
    return {};
  });
  sqlite3* db = nullptr;
  // A second, read-only connection to the file the fixture created; the file name must match the
  // one in its constructor. The holder stays alive throughout, since its destructor deletes the
  // directory.
  sqlite3_open_v2((holder.dir / "vault.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  for (auto _ : state)
    benchmark::DoNotOptimize(nb_bench::bare_sql_read(db));
  sqlite3_close(db);
}
void BM_MemoryPut(benchmark::State& s) {
  put_all(s, [] { return MemoryFixture(); });
}
void BM_MemoryList(benchmark::State& s) {
  list_all(s, [] { return MemoryFixture(); });
}

// The Envelope share: the four texts per item that put writes and list parses.
void BM_EnvelopeWrite(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& item : items()) {
      // The dereferences rely on make_items giving every item a base and both Envelopes. That
      // makes 40,000 texts per iteration.
      benchmark::DoNotOptimize(nb_proto::to_json(*item.current.wrapped_item_key));
      benchmark::DoNotOptimize(nb_proto::to_json(*item.current.payload));
      benchmark::DoNotOptimize(nb_proto::to_json(*item.base->wrapped_item_key));
      benchmark::DoNotOptimize(nb_proto::to_json(*item.base->payload));
    }
  }
  state.counters["per_item"] = benchmark::Counter(
      static_cast<double>(kItems),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EnvelopeParse(benchmark::State& state) {
  // Holds only the two current texts of each item, 20,000 in all. Parsing each twice below gives
  // the 40,000 parses that listing needs.
  std::vector<std::string> texts;
  for (const auto& item : items()) {
    texts.push_back(nb_proto::to_json(*item.current.wrapped_item_key));
    texts.push_back(nb_proto::to_json(*item.current.payload));
  }
  for (auto _ : state) {
    for (const auto& t : texts) {
      auto e = nb_proto::from_json(t);
      benchmark::DoNotOptimize(e);
      benchmark::DoNotOptimize(nb_proto::from_json(t));  // the base's copy
    }
  }
  state.counters["per_item"] = benchmark::Counter(
      static_cast<double>(kItems),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One iteration is already 10,000 separate puts. Real time is used so that waiting for the disk
// counts, which CPU time would leave out.
BENCHMARK(BM_SqlitePut)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SqliteList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteBareRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryPut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnvelopeWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnvelopeParse)->Unit(benchmark::kMillisecond);

}  // namespace
