// The vault core over SQLite files of 1,000, 10,000 and 100,000 login items with 1 KiB notes:
// unlocking and the first listing, repeated listings, matching a page, saving, importing and the
// peak memory of an unlock. Each figure comes with a reference measured in the same run (bare
// Argon2id, the bare SQL read of every row, bare URL matching, a bare SQL insert).
//
// Peak memory is measured in child processes of this program (the largest resident set each
// reaches), each against a child that did everything but the work measured:
//   bench_nb_ffi_vault --benchmark_filter=PeakMemory
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "bare_argon2.hpp"
#include "bare_sql.hpp"
#include "nb_base/random.hpp"
#include "nb_ffi/stored.hpp"
#include "nb_ffi/vault_core.hpp"
#include "nb_model/url_match.hpp"
#include "nb_store/sqlite_store.hpp"
#include "paired.hpp"

namespace {

using namespace nb_ffi;
constexpr int kImportRows = 10000;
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

std::filesystem::path temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "nb_bench_XXXXXX").string();
  return ::mkdtemp(tmpl.data());
}

// A vault file of `items` imported logins, its account unlocked.
struct Fixture {
  explicit Fixture(int items, std::filesystem::path at = temp_dir()) : dir(std::move(at)) {
    file = (dir / "vault.sqlite").string();
    core = VaultCore::open(file).value();
    secret_key = core->create_account(kPassword).value();
    import(items);
    auto store = nb_store::SqliteStore::open(file).value();
    const auto json = store.get_meta(kMetaAccount).value().value();
    params = read_account({reinterpret_cast<const char*>(json.data()), json.size()}).value().kdf;
  }
  ~Fixture() {
    core.reset();
    std::filesystem::remove_all(dir);
  }
  // Imports `count` more logins, each new.
  void import(int count) {
    for (int done = 0; done < count; done += kImportRows) {
      const int n = std::min(kImportRows, count - done);
      const auto report =
          core->import_commit(csv_rows(next_row, n), ImportFormat::csv(), {}).value();
      if (report.imported != static_cast<std::uint32_t>(n)) std::abort();
      next_row += n;
    }
  }
  std::filesystem::path dir;
  std::string file;
  std::shared_ptr<VaultCore> core;
  SecretString secret_key;
  nb_proto::KdfParams params;
  int next_row = 0;  // the number of the next login to import: repetitions import new ones
};

// One vault of each size, made on first use and kept for the run.
Fixture& fixture(int items) {
  static std::map<int, std::unique_ptr<Fixture>> made;
  auto& f = made[items];
  if (!f) f = std::make_unique<Fixture>(items);
  return *f;
}

// Unlock then the first listing, alternated with a bare Argon2id of the same cost: "beyond_ms" is
// what the unlock and the cold listing add to the key derivation (target: 50 ms at 10,000 items,
// at most 12 times the 10,000-item figure at 100,000).
void BM_UnlockThenFirstList(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  nb_bench::alternate<std::milli>(
      state,
      {.reference = "argon2_ms",
       .measured = "unlock_list_ms",
       .ratio = false,
       .beyond = "beyond_ms"},
      [&] { f.core->lock(); },
      [&] {
        nb_bench::bare_argon2(f.params, kPassword);
        return true;
      },
      [&] {
        f.core->unlock(kPassword, f.secret_key).value();
        if (f.core->list_items().value().size() == static_cast<std::size_t>(state.range(0)))
          return true;
        state.SkipWithError("wrong listing");
        return false;
      });
}

void BM_BareSqlReadOfAllItems(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  sqlite3* db = nullptr;
  sqlite3_open_v2(f.file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  for (auto _ : state)
    benchmark::DoNotOptimize(nb_bench::bare_sql_read(db));
  sqlite3_close(db);
}

// Target: 2 ms at 10,000 items.
void BM_ListItemsAgain(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  f.core->list_items().value();
  for (auto _ : state) {
    auto list = f.core->list_items().value();
    benchmark::DoNotOptimize(list);
  }
}

// The copy of an answer of that size, made and dropped: the floor under a listing that would
// hand out its summaries by value.
void BM_BareCopyOfTheSummaries(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  const auto summaries = f.core->list_items().value();
  for (auto _ : state) {
    std::vector<ItemSummary> copy = summaries;
    benchmark::DoNotOptimize(copy);
  }
}

// One page against every saved address with the bare matcher: the cost without an index.
void BM_BareMatchUrlOverAllItems(benchmark::State& state) {
  std::vector<std::string> urls;
  for (int i = 0; i < state.range(0); ++i)
    urls.push_back("https://www.site" + std::to_string(i) + ".example/login");
  for (auto _ : state) {
    int hits = 0;
    for (const auto& url : urls)
      hits += nb_model::matching::match_url(url, "https://www.site500.example/account") !=
              nb_model::MatchLevel::None;
    benchmark::DoNotOptimize(hits);
  }
}

// Target: 1 ms at 100,000 items.
void BM_ItemsForUrl(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  f.core->items_for_url("https://www.site500.example/account").value();
  for (auto _ : state) {
    auto list = f.core->items_for_url("https://www.site500.example/account").value();
    if (list.size() != 1) state.SkipWithError("wrong matches");
  }
}

// A change of one item, then the listing that follows it.
void BM_SaveItemThenList(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  auto summary = f.core->list_items().value().front();
  auto dto = f.core->get_item(summary.id).value();
  for (auto _ : state) {
    dto.title = "Site renamed " + std::to_string(state.iterations());
    f.core->save_item(dto).value();
    auto list = f.core->list_items().value();
    benchmark::DoNotOptimize(list);
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_UnlockThenFirstList)->Apply(sizes)->Iterations(5);
BENCHMARK(BM_BareSqlReadOfAllItems)->Apply(sizes);
BENCHMARK(BM_ListItemsAgain)->Apply(sizes);
BENCHMARK(BM_BareCopyOfTheSummaries)->Apply(sizes);
BENCHMARK(BM_BareMatchUrlOverAllItems)->Apply(sizes);
BENCHMARK(BM_ItemsForUrl)->Apply(sizes);
BENCHMARK(BM_SaveItemThenList)->Apply(sizes);

// The bare SQL insert of 10,000 rows of the same size in one transaction.
void BM_BareSqlInsertOf10000Rows(benchmark::State& state) {
  const auto dir = temp_dir();
  const std::string payload(1500, 'x');
  for (auto _ : state) {
    const std::string file = (dir / "bare.sqlite").string();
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
    for (int i = 0; i < kImportRows; ++i) {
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
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BareSqlInsertOf10000Rows)->Unit(benchmark::kMillisecond)->Iterations(3);

// 10,000 CSV rows in one transaction, into a vault that holds `range(0)` items (a new vault for
// each repetition when 0, one that keeps growing otherwise). Target: 1 s into an empty vault,
// 1.5 s into one of 100,000.
void BM_ImportCommit10000Rows(benchmark::State& state) {
  const int held = static_cast<int>(state.range(0));
  static std::unique_ptr<Fixture> growing;
  if (held > 0 && !growing) growing = std::make_unique<Fixture>(held);
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Fixture> empty = held > 0 ? nullptr : std::make_unique<Fixture>(0);
    Fixture& f = held > 0 ? *growing : *empty;
    f.core->list_items().value();  // as an application would have shown the vault
    auto data = csv_rows(f.next_row, kImportRows);
    state.ResumeTiming();
    auto report = f.core->import_commit(std::move(data), ImportFormat::csv(), {}).value();
    state.PauseTiming();
    f.next_row += kImportRows;
    if (report.imported != kImportRows) state.SkipWithError("wrong import");
    empty.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ImportCommit10000Rows)
    ->Arg(0)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// ---- Peak memory ----

// The largest resident set of this process so far, in KiB (its own: an exec starts it afresh).
long peak_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// What a child process does, in the same process image (see main); it tells its peak on stdout.
bool child_work(std::string_view what, const char* file) {
  if (what == "nothing") return true;
  if (what == "bare-sql") {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file, &db, SQLITE_OPEN_READONLY, nullptr);
    benchmark::DoNotOptimize(nb_bench::bare_sql_read(db));
    sqlite3_close(db);
    return true;
  }
  std::string secret;
  std::getline(std::cin, secret);
  auto core = VaultCore::open(file).value();
  if (what == "open") return true;
  auto store = nb_store::SqliteStore::open(file).value();
  const auto json = store.get_meta(kMetaAccount).value().value();
  const auto params =
      read_account({reinterpret_cast<const char*>(json.data()), json.size()}).value().kdf;
  if (what == "argon2") {
    nb_bench::bare_argon2(params, kPassword);
    return true;
  }
  return core->unlock(kPassword, SecretString(secret)) && core->list_items();
}

int child(std::string_view what, const char* file) {
  if (!child_work(what, file)) return 1;
  std::cout << peak_kib() << std::endl;
  return 0;
}

// The largest resident set, in MiB, of a child doing `what` on the vault file.
double peak_mib(std::string_view what, const Fixture& f) {
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
      ::close(fd);
    const std::string mode(what);
    ::execl("/proc/self/exe", "bench_nb_ffi_vault", "--peak-child", mode.c_str(), f.file.c_str(),
            nullptr);
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  const std::string line = std::string(f.secret_key.view()) + "\n";
  (void)!::write(to_child[1], line.data(), line.size());
  ::close(to_child[1]);
  std::string told;
  char buf[64];
  for (ssize_t n; (n = ::read(from_child[0], buf, sizeof buf)) > 0;)
    told.append(buf, static_cast<std::size_t>(n));
  ::close(from_child[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || told.empty()) return -1;
  return static_cast<double>(std::stol(told)) / 1024.0;
}

// Peak memory of unlocking and listing, beyond what opening the vault holds, against the bare
// SQL read of every row (beyond a process that does nothing) and a bare Argon2id.
void BM_PeakMemory(benchmark::State& state) {
  const auto& f = fixture(static_cast<int>(state.range(0)));
  double unlock_list = 0, open = 0, argon2 = 0, bare_sql = 0, nothing = 0;
  for (auto _ : state) {
    unlock_list = peak_mib("unlock-list", f);
    open = peak_mib("open", f);
    argon2 = peak_mib("argon2", f);
    bare_sql = peak_mib("bare-sql", f);
    nothing = peak_mib("nothing", f);
  }
  state.counters["unlock_list_MiB"] = unlock_list - open;
  state.counters["argon2_MiB"] = argon2 - open;
  state.counters["beyond_argon2_MiB"] = unlock_list - argon2;
  state.counters["bare_sql_MiB"] = bare_sql - nothing;
}
BENCHMARK(BM_PeakMemory)->Apply(sizes)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--peak-child") == 0) return child(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
