// The vault core over a SQLite file of 10,000 login items with 1 KiB notes: unlocking and the
// first listing, repeated listings, matching a page, saving and importing. Each figure comes with
// a reference measured in the same run (bare Argon2id, the bare SQL, bare URL matching).
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "nb_base/random.hpp"
#include "nb_ffi/vault_core.hpp"
#include "nb_model/url_match.hpp"
#include "nb_store/sqlite_store.hpp"

namespace {

using namespace nb_ffi;
using Clock = std::chrono::steady_clock;
constexpr int kItems = 10000;
const SecretString kPassword("correct horse battery staple");

std::string note_text() {
  std::string note;
  while (note.size() < 1024)
    note += "lorem ipsum dolor sit amet ";
  note.resize(1024);
  return note;
}

// A CSV file of `count` logins with distinct hosts, numbered from `first`.
SecretBytes csv_rows(int first, int count) {
  const std::string note = note_text();
  SecretString csv("title,username,password,url,notes\n");
  for (int i = first; i < first + count; ++i) {
    const std::string n = std::to_string(i);
    csv.append("Site " + n + ",user" + n + ",pw-" + n + ",https://www.site" + n +
               ".example/login,\"" + note + "\"\n");
  }
  return SecretBytes(csv.bytes().begin(), csv.bytes().end());
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct Fixture {
  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "nb_bench_XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    file = (dir / "vault.sqlite").string();
    core = VaultCore::open(file).value();
    secret_key = core->create_account(kPassword).value();
    core->import_commit(csv_rows(0, kItems), ImportFormat::csv(), {}).value();
    auto store = nb_store::SqliteStore::open(file).value();
    const auto json = store.get_meta(kMetaAccount).value().value();
    params = read_account({reinterpret_cast<const char*>(json.data()), json.size()}).value().kdf;
  }
  ~Fixture() {
    core.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::string file;
  std::shared_ptr<VaultCore> core;
  SecretString secret_key;
  nb_proto::KdfParams params;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void bare_argon2(const nb_proto::KdfParams& params) {
  std::array<std::uint8_t, 32> out{};
  argon2id_hash_raw(params.t, params.m_kib, params.p, kPassword.data(), kPassword.size(),
                    params.salt.data(), params.salt.size(), out.data(), out.size());
  benchmark::DoNotOptimize(out);
}

// Unlock then the first listing, alternated with a bare Argon2id of the same cost: "beyond_ms" is
// what the unlock and the cold listing add to the key derivation (target 50 ms).
void BM_UnlockThenFirstList(benchmark::State& state) {
  auto& f = fixture();
  Clock::duration argon2{}, unlocked{};
  for (auto _ : state) {
    f.core->lock();
    auto start = Clock::now();
    bare_argon2(f.params);
    argon2 += Clock::now() - start;
    start = Clock::now();
    f.core->unlock(kPassword, f.secret_key).value();
    auto list = f.core->list_items().value();
    unlocked += Clock::now() - start;
    if (list.size() != kItems) state.SkipWithError("wrong listing");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["argon2_ms"] = ms(argon2) / n;
  state.counters["unlock_list_ms"] = ms(unlocked) / n;
  state.counters["beyond_ms"] = (ms(unlocked) - ms(argon2)) / n;
  state.counters["ratio"] = ms(unlocked) / ms(argon2);
}
BENCHMARK(BM_UnlockThenFirstList)->Unit(benchmark::kMillisecond)->Iterations(5);

// The bare SQL read of every item row (no decoding): the floor under any uncached listing.
void BM_BareSqlReadOfAllItems(benchmark::State& state) {
  auto& f = fixture();
  sqlite3* db = nullptr;
  sqlite3_open_v2(f.file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM item ORDER BY item_id", -1, &stmt, nullptr);
  for (auto _ : state) {
    std::size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW)
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, 4));
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}
BENCHMARK(BM_BareSqlReadOfAllItems)->Unit(benchmark::kMillisecond);

// Target: 2 ms.
void BM_ListItemsAgain(benchmark::State& state) {
  auto& f = fixture();
  f.core->list_items().value();
  for (auto _ : state) {
    auto list = f.core->list_items().value();
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ListItemsAgain)->Unit(benchmark::kMillisecond);

// One page against the 10,000 saved addresses with the bare matcher: the uncached cost.
void BM_BareMatchUrlOverAllItems(benchmark::State& state) {
  std::vector<std::string> urls;
  for (int i = 0; i < kItems; ++i)
    urls.push_back("https://www.site" + std::to_string(i) + ".example/login");
  for (auto _ : state) {
    int hits = 0;
    for (const auto& url : urls)
      hits += nb_model::matching::match_url(url, "https://www.site5000.example/account") !=
              nb_model::MatchLevel::None;
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_BareMatchUrlOverAllItems)->Unit(benchmark::kMillisecond);

// Target: 1 ms.
void BM_ItemsForUrl(benchmark::State& state) {
  auto& f = fixture();
  f.core->list_items().value();
  for (auto _ : state) {
    auto list = f.core->items_for_url("https://www.site5000.example/account").value();
    if (list.size() != 1) state.SkipWithError("wrong matches");
  }
}
BENCHMARK(BM_ItemsForUrl)->Unit(benchmark::kMillisecond);

// A change of one item, then the listing that follows it.
void BM_SaveItemThenList(benchmark::State& state) {
  auto& f = fixture();
  auto summary = f.core->list_items().value().front();
  auto dto = f.core->get_item(summary.id).value();
  for (auto _ : state) {
    dto.title = "Site renamed " + std::to_string(state.iterations());
    f.core->save_item(dto).value();
    auto list = f.core->list_items().value();
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_SaveItemThenList)->Unit(benchmark::kMillisecond);

// The bare SQL insert of 10,000 rows of the same size in one transaction.
void BM_BareSqlInsertOf10000Rows(benchmark::State& state) {
  auto& f = fixture();
  const std::string payload(1500, 'x');
  for (auto _ : state) {
    const std::string file = (f.dir / "bare.sqlite").string();
    std::filesystem::remove(file);
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                 "CREATE TABLE t (id BLOB PRIMARY KEY, a TEXT, b TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &stmt, nullptr);
    for (int i = 0; i < kItems; ++i) {
      const auto id = nb_base::Uuid::v4();
      sqlite3_bind_blob(stmt, 1, id.bytes.data(), 16, SQLITE_STATIC);
      sqlite3_bind_text(stmt, 2, payload.data(), 200, SQLITE_STATIC);
      sqlite3_bind_text(stmt, 3, payload.data(), static_cast<int>(payload.size()), SQLITE_STATIC);
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
}
BENCHMARK(BM_BareSqlInsertOf10000Rows)->Unit(benchmark::kMillisecond)->Iterations(3);

// Target: 1 s for 10,000 CSV rows, in one transaction.
void BM_ImportCommit10000Rows(benchmark::State& state) {
  auto& f = fixture();
  int first = kItems;
  for (auto _ : state) {
    state.PauseTiming();
    auto data = csv_rows(first, kItems);
    first += kItems;
    state.ResumeTiming();
    auto report = f.core->import_commit(std::move(data), ImportFormat::csv(), {}).value();
    if (report.imported != kItems) state.SkipWithError("wrong import");
  }
}
BENCHMARK(BM_ImportCommit10000Rows)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
