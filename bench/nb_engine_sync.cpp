// A first sync of 10,000 items (1 KiB plaintexts) from the loopback test server into a SQLite
// file, and a sync with nothing to do over vaults of 1,000, 10,000 and 100,000 items, each beside
// its bare parts measured in the same run: the same pages fetched and nothing else, the same rows
// inserted in one transaction, the same requests and the SELECT of the same rows. The sync with
// nothing to do runs twice: as it usually is, and after a write of one item (stored again as it
// was), which moves the store's version, so that the pass over the vault's records must catch up
// with that write (target: at most 1.2 times the sync without the write, at every size).
//
// Client CPU is the process's CPU less that of the test server's threads: the network runtime,
// the caller, the engine's worker threads and the store's helper threads. The server's share is
// shown as server_cpu_s.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
// Under callgrind (--instr-atstart=no) only the syncs with nothing to do are counted (pick one
// with --benchmark_filter); elsewhere nothing.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nb_base/hash.hpp"
#include "nb_base/random.hpp"
#include "nb_crypto/aad.hpp"
#include "nb_engine/manifest.hpp"
#include "nb_engine/records.hpp"
#include "nb_engine/replay.hpp"
#include "nb_engine/sync_run.hpp"
#include "nb_sync/signing.hpp"
#include "nb_test/counted_sqlite.hpp"
#include "nb_test/temp_dir.hpp"
#include "run.hpp"
#include "sync_server.hpp"
#include "test_account.hpp"

namespace {

using namespace nb_engine;
using nb_sync::client::Method;

constexpr int kFirstSyncItems = 10000;

double seconds_of(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU of the whole process and of the test server's threads: those alive once the server has
// served its first requests, other than the caller and the network runtime.
struct Clocks {
  std::vector<std::string> server_threads;  // /proc/self/task/<tid>/schedstat
  Clocks() {
    const pid_t runtime =
        nb_test::run([]() -> asio::awaitable<SyncResult<pid_t>> { co_return ::gettid(); }())
            .value();
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      const pid_t tid = std::stoi(task.path().filename().string());
      if (tid != ::getpid() && tid != runtime)
        server_threads.push_back((task.path() / "schedstat").string());
    }
  }
  double server() const {
    double ns = 0;
    for (const auto& file : server_threads) {
      double on_cpu = 0;
      if (std::ifstream(file) >> on_cpu) ns += on_cpu;
    }
    return ns * 1e-9;
  }
  double process() const { return seconds_of(CLOCK_PROCESS_CPUTIME_ID); }
};

// One measured stretch: wall time, client CPU and the server's CPU.
struct Measure {
  const Clocks& clocks;
  double server = clocks.server();
  double process = clocks.process();
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();

  void stop(benchmark::State& state, double& client_total, double& server_total) const {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    const double served = clocks.server() - server;
    client_total += (clocks.process() - process) - served;
    server_total += served;
    state.SetIterationTime(elapsed);
  }
};

void report(benchmark::State& state, double client, double server) {
  const auto n = static_cast<double>(state.iterations());
  state.counters["client_cpu_s"] = client / n;
  state.counters["server_cpu_s"] = server / n;
}

// The server holds one vault of `items` sealed items and a manifest over them.
struct Seeded {
  explicit Seeded(int items);
  nb_test::SyncServer server;
  nb_test::TestAccount account{server};
  nb_test::TestDevice publisher = account.device();
  Uuid vault = Uuid::v4();
  std::vector<ItemRecord> records;
  Clocks clocks;
  // Kept across the runs, as the vault core keeps it.
  std::shared_ptr<ViewDigests> digests = make_view_digests();
  std::shared_ptr<nb_base::Environment> environment =
      std::make_shared<nb_base::ThreadEnvironment>(2);
  SyncContext context(const nb_test::TestDevice& d, std::shared_ptr<nb_store::Store> store) {
    SyncContext context{d.client, std::move(store), account.keyset(), d.signer->device_id()};
    context.digests = digests;
    context.environment = environment;
    return context;
  }
};

Seeded::Seeded(int items) {
  const auto& keyset = *account.keyset();
  auto made = keyset.new_vault_key(vault).value();
  const std::string meta = R"({"name":"Primary"})";
  auto sealed_meta =
      made.key
          .seal(nb_base::as_bytes(meta),
                nb_crypto::Aad::build(nb_crypto::Aad::VaultMeta, keyset.account_id(), vault))
          .value();
  nb_test::run(publisher.client->create_vault({vault, 0, made.sealed, sealed_meta})).value();
  std::vector<std::uint8_t> noise(500);
  std::vector<ManifestEntry> entries;
  for (int i = 0; i < items; ++i) {
    const Uuid item = Uuid::v4();
    nb_base::random_bytes(noise);
    JsonValue plaintext = JsonValue::object();
    plaintext.set("id", JsonValue::string(item.to_string()));
    plaintext.set("kind", JsonValue::string("login"));
    plaintext.set("title", JsonValue::string("item " + std::to_string(i)));
    plaintext.set("notes", JsonValue::string(nb_base::hex_encode(noise)));  // 1000 characters
    plaintext.set("created_at", JsonValue::integer(1700000000));
    plaintext.set("modified_at", JsonValue::integer(1700000000));
    stamp(plaintext, 1);
    auto record = seal_record(keyset.account_id(), vault, made.key, item, plaintext,
                              publisher.signer->device_id(), nb_sync::unix_now())
                      .value();
    // Stored as a push would have stored it, without 10,000 requests.
    record.revision = server.tamper_item(vault, record);
    entries.push_back({item, record.revision, content_hash(record)});
    records.push_back(std::move(record));
  }
  ManifestBody body;
  body.items = merkle_root(entries);
  body.version = 1;
  body.vault_id = vault;
  body.device_id = publisher.signer->device_id();
  body.created_at = 1700000000;
  body.head_revision = static_cast<std::uint64_t>(items);
  nb_test::run(publisher.client->put_manifest(vault, body.sign(keyset))).value();
}

// One server of each size, made on first use and kept for the run.
Seeded& seeded(int items = kFirstSyncItems) {
  static std::map<int, std::unique_ptr<Seeded>> made;
  auto& s = made[items];
  if (!s) s = std::make_unique<Seeded>(items);
  return *s;
}

void BM_FirstSync(benchmark::State& state) {
  auto& s = seeded();
  double client = 0, server = 0, commits = 0;
  for (auto _ : state) {
    nb_test::TempDir dir;
    nb_test::CountedSqlite counted(dir / "vault.sqlite");
    const auto device = s.account.device();
    const int before = *counted.commits;
    Measure m{s.clocks};
    auto result = nb_test::run(sync_vaults(s.context(device, counted.store)));
    m.stop(state, client, server);
    if (!result || result->pulled != kFirstSyncItems) state.SkipWithError("the sync failed");
    commits += *counted.commits - before;
  }
  report(state, client, server);
  state.counters["commits"] = commits / static_cast<double>(state.iterations());
}

// The same 20 pages, fetched and nothing else done with them.
void BM_FirstSyncBareFetch(benchmark::State& state) {
  auto& s = seeded();
  const auto device = s.account.device();
  double client = 0, server = 0;
  for (auto _ : state) {
    Measure m{s.clocks};
    for (int since = 0; since < kFirstSyncItems; since += 500) {
      auto page = nb_test::run(device.client->send(Method::Get,
                                                   "/v1/vaults/" + s.vault.to_string() +
                                                       "/changes?since=" + std::to_string(since) +
                                                       "&limit=500",
                                                   std::nullopt, std::nullopt, std::nullopt, true));
      if (!page) state.SkipWithError("fetch failed");
    }
    m.stop(state, client, server);
  }
  report(state, client, server);
}

// The rows the first sync leaves, inserted bare in one transaction into the store's own schema.
void BM_FirstSyncBareInsert(benchmark::State& state) {
  auto& s = seeded();
  struct Row {
    std::string wrapped, payload;
  };
  std::vector<Row> rows;
  for (const auto& r : s.records)
    rows.push_back({nb_proto::to_json(*r.wrapped_item_key), nb_proto::to_json(*r.payload)});
  double client = 0, server = 0;
  for (auto _ : state) {
    nb_test::TempDir dir;
    { nb_store::SqliteStore::open(dir / "vault.sqlite").value(); }  // the schema
    sqlite3* db = nullptr;
    sqlite3_open((dir / "vault.sqlite").c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL", nullptr, nullptr,
                 nullptr);
    Measure m{s.clocks};
    sqlite3_stmt* insert = nullptr;
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO item (vault_id, item_id, revision, deleted, wrapped_item_key, "
                       "payload, updated_by, updated_at, state, base_revision, base_deleted, "
                       "base_wrapped_item_key, base_payload, base_updated_by, base_updated_at) "
                       "VALUES (?1,?2,?3,0,?4,?5,?6,?7,'clean',?3,0,?4,?5,?6,?7)",
                       -1, &insert, nullptr);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& r = s.records[i];
      sqlite3_bind_blob(insert, 1, s.vault.bytes.data(), 16, SQLITE_STATIC);
      sqlite3_bind_blob(insert, 2, r.item_id.bytes.data(), 16, SQLITE_STATIC);
      sqlite3_bind_int64(insert, 3, static_cast<sqlite3_int64>(r.revision));
      sqlite3_bind_text(insert, 4, rows[i].wrapped.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 5, rows[i].payload.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_blob(insert, 6, r.updated_by.bytes.data(), 16, SQLITE_STATIC);
      sqlite3_bind_text(insert, 7, r.updated_at.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    m.stop(state, client, server);
    sqlite3_close(db);
  }
  report(state, client, server);
}

// A device that holds the whole vault of `s`, for the syncs with nothing to do.
struct Synced {
  explicit Synced(Seeded& s) : device(s.account.device()) {
    nb_test::run(sync_vaults(s.context(device, store))).value();
  }
  nb_test::TempDir dir;
  std::shared_ptr<nb_store::SqliteStore> store = std::make_shared<nb_store::SqliteStore>(
      nb_store::SqliteStore::open(dir / "vault.sqlite").value());
  nb_test::TestDevice device;
};

Synced& synced(int items) {
  static std::map<int, std::unique_ptr<Synced>> made;
  auto& s = made[items];
  if (!s) s = std::make_unique<Synced>(seeded(items));
  return *s;
}

// A sync with nothing to do; with `rewrite_one`, after one item was stored again as it was.
void nothing_to_do(benchmark::State& state, bool rewrite_one) {
  const int items = static_cast<int>(state.range(0));
  auto& s = seeded(items);
  auto& d = synced(items);
  double client = 0, server = 0;
  CALLGRIND_START_INSTRUMENTATION;
  for (auto _ : state) {
    if (rewrite_one && !d.store->put_clean(s.vault, s.records.front()))
      state.SkipWithError("the write failed");
    Measure m{s.clocks};
    auto result = nb_test::run(sync_vaults(s.context(d.device, d.store)));
    m.stop(state, client, server);
    if (!result || result->vaults_synced != 1) state.SkipWithError("the sync failed");
  }
  CALLGRIND_STOP_INSTRUMENTATION;
  report(state, client, server);
}
void BM_NothingToDo(benchmark::State& state) {
  nothing_to_do(state, false);
}
void BM_NothingToDoAfterOneWrite(benchmark::State& state) {
  nothing_to_do(state, true);
}

// The three requests such a sync makes, and nothing else.
void BM_NothingToDoBareRequests(benchmark::State& state) {
  const int items = static_cast<int>(state.range(0));
  auto& s = seeded(items);
  auto& d = synced(items);
  const std::string vault = "/v1/vaults/" + s.vault.to_string();
  double client = 0, server = 0;
  for (auto _ : state) {
    Measure m{s.clocks};
    for (const std::string& path :
         {std::string("/v1/vaults"),
          vault + "/changes?since=" + std::to_string(items) + "&limit=500", vault + "/manifest"}) {
      if (!nb_test::run(d.device.client->send(Method::Get, path, std::nullopt, std::nullopt,
                                              std::nullopt, true))) {
        state.SkipWithError("request failed");
      }
    }
    m.stop(state, client, server);
  }
  report(state, client, server);
}

// The rows the manifest check reads, selected bare.
void BM_NothingToDoBareSelect(benchmark::State& state) {
  const int items = static_cast<int>(state.range(0));
  auto& s = seeded(items);
  auto& d = synced(items);
  sqlite3* db = nullptr;
  sqlite3_open((d.dir / "vault.sqlite").c_str(), &db);
  double client = 0, server = 0;
  for (auto _ : state) {
    Measure m{s.clocks};
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT item_id, revision, wrapped_item_key, payload, base_revision, "
                       "base_wrapped_item_key, base_payload FROM item WHERE vault_id = ? "
                       "ORDER BY item_id",
                       -1, &select, nullptr);
    sqlite3_bind_blob(select, 1, s.vault.bytes.data(), 16, SQLITE_STATIC);
    std::size_t bytes = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      for (int c : {0, 2, 3, 5, 6})
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(select, c));
    }
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(bytes);
    m.stop(state, client, server);
  }
  sqlite3_close(db);
  report(state, client, server);
}

BENCHMARK(BM_FirstSync)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FirstSyncBareFetch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FirstSyncBareInsert)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime();
}
BENCHMARK(BM_NothingToDo)->Apply(sizes)->Iterations(10);
BENCHMARK(BM_NothingToDoAfterOneWrite)->Apply(sizes)->Iterations(10);
BENCHMARK(BM_NothingToDoBareRequests)->Apply(sizes)->Iterations(10);
BENCHMARK(BM_NothingToDoBareSelect)->Apply(sizes)->Iterations(3);

}  // namespace
