// The vault window over 10,000 items (logins, notes, cards, identities; one or two URLs, up to
// three tags), offscreen:
// - search: the displayed items for each keystroke of typed words and "#tag" (target 8 ms a
//   keystroke), against std::string::find of the same needles over the same titles;
// - list: the first paint of 10,000 rows and one page down, each against an empty list;
// - memory: the resident set with the window showing 10,000 items, against an empty vault, on the
//   in-memory service and on a SQLite vault through the core-backed service.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <QApplication>
#include <QKeyEvent>
#include <QListView>
#include <QScrollBar>

#include <qcoro/qcorotask.h>

#include "many_logins.hpp"
#include "nb_design/typography.hpp"
#include "nb_ffi/exported.hpp"
#include "nb_kit/local_key_store.hpp"
#include "nb_kit_core/core_vault_service.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_test/temp_dir.hpp"
#include "nb_vault/filter.hpp"
#include "nb_vault/item_list.hpp"
#include "nb_vault/vault_window.hpp"

namespace {

constexpr int kItems = 10'000;

void ensureApplication() {
  static int argc = 1;
  static char name[] = "bench_nb_vault";
  static char* argv[] = {name, nullptr};
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QApplication app(argc, argv);
  static const bool fonts = (nb_design::registerAppFonts(), true);
  (void)fonts;
}

const std::vector<nb_kit::ItemSummary>& items() {
  static const std::vector<nb_kit::ItemSummary> all = [] {
    static constexpr std::string_view kWords[] = {"Mail", "bank", "Shop",   "forum", "Cloud",
                                                  "news", "Game", "travel", "Work",  "école"};
    static constexpr std::string_view kTags[] = {"work",   "home",     "finance",
                                                 "travel", "shopping", "family"};
    std::mt19937 random(7);
    std::vector<nb_kit::ItemSummary> out;
    for (int i = 0; i < kItems; ++i) {
      nb_kit::ItemSummary s;
      s.id = "item-" + std::to_string(i);
      s.kind = nb_kit::kAllItemKinds[static_cast<std::size_t>(random() % 4)];
      s.title = std::string(kWords[random() % 10]) + " " + std::to_string(random() % 100'000);
      s.username = "user" + std::to_string(i) + "@example.com";
      s.urls = {"https://site" + std::to_string(i) + ".example.com/login"};
      if (random() % 2) s.urls.push_back("https://m.site" + std::to_string(i) + ".example.com");
      for (std::size_t t = 0, n = random() % 4; t < n; ++t)
        s.tags.emplace_back(kTags[random() % 6]);
      s.favorite = random() % 20 == 0;
      out.push_back(std::move(s));
    }
    return out;
  }();
  return all;
}

// Each keystroke of "github", "work 12" and "#work".
std::vector<std::string> keystrokes() {
  std::vector<std::string> out;
  for (std::string_view word : {"github", "work 12", "#work"})
    for (std::size_t n = 1; n <= word.size(); ++n)
      out.emplace_back(word.substr(0, n));
  return out;
}

void Search_DisplayedItemsPerKeystroke(benchmark::State& state) {
  ensureApplication();
  const nb_vault::ItemSearch search(items());
  const auto keys = keystrokes();
  const auto filter = nb_vault::VaultFilter::category(nb_vault::VaultCategory::all);
  std::size_t shown = 0;
  for (auto _ : state) {
    for (const auto& k : keys) {
      auto displayed = search.displayed(filter, QString::fromStdString(k));
      shown += displayed.size();
      benchmark::DoNotOptimize(displayed);
    }
  }
  state.counters["per_keystroke"] = benchmark::Counter(
      static_cast<double>(keys.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(Search_DisplayedItemsPerKeystroke)->Unit(benchmark::kMillisecond);

void Reference_StringFindOverTitles(benchmark::State& state) {
  std::vector<std::string> titles;
  for (const auto& i : items())
    titles.push_back(i.title);
  const auto keys = keystrokes();
  std::size_t hits = 0;
  for (auto _ : state) {
    for (const auto& k : keys)
      for (const auto& t : titles)
        hits += t.find(k) != std::string::npos ? 1 : 0;
    benchmark::DoNotOptimize(hits);
  }
  state.counters["per_keystroke"] = benchmark::Counter(
      static_cast<double>(keys.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(Reference_StringFindOverTitles)->Unit(benchmark::kMillisecond);

nb_vault::ItemActions& actions() {
  static auto vault = std::make_shared<nb_kit_memory::MockVaultService>(
      false, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), nullptr);
  static nb_vault::ItemActions a(nb_vault::ItemModel{
      .vault = [] { return vault; }, .save = {}, .deleteItem = {}, .deletePasskey = {}});
  return a;
}

// The list's first paint: the model set, then grab().
void List_FirstPaint(benchmark::State& state) {
  ensureApplication();
  const bool full = state.range(0) != 0;
  for (auto _ : state) {
    nb_vault::VaultItemList list(actions());
    list.resize(320, 720);
    list.show();
    list.setItems(full ? items() : std::vector<nb_kit::ItemSummary>{});
    // The view lays its rows out from the event loop: that is part of the first paint.
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(list.grab());
  }

  state.SetLabel(full ? "10,000 rows" : "reference: empty list");
}
BENCHMARK(List_FirstPaint)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// One page down, then grab().
void List_PageDown(benchmark::State& state) {
  ensureApplication();
  const bool full = state.range(0) != 0;
  nb_vault::VaultItemList list(actions());
  list.resize(320, 720);
  list.show();
  list.setItems(full ? items() : std::vector<nb_kit::ItemSummary>{});
  QCoreApplication::processEvents();
  (void)list.grab();
  auto* bar = list.view()->verticalScrollBar();
  for (auto _ : state) {
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    if (bar->value() >= bar->maximum()) bar->setValue(0);
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(list.grab());
  }
  state.SetLabel(full ? "10,000 rows" : "reference: empty list");
}
BENCHMARK(List_PageDown)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

double residentMiB() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string key;
  while (in >> key) {
    if (key == "Rss:") {
      double kb = 0;
      in >> kb;
      return kb / 1024.0;
    }
    std::string rest;
    std::getline(in, rest);
  }
  return 0;
}

// A vault window over these items, shown and drawn once.
std::unique_ptr<nb_vault::VaultWindow> shownWindow(const std::vector<nb_kit::ItemSummary>& shown) {
  nb_vault::VaultSource source{
      .items = [&shown]() -> const std::vector<nb_kit::ItemSummary>& { return shown; },
      .serverURL = [] { return std::string(); },
      .sync = nullptr,
      .lock = [] {},
      .scene = {},
      .statusFooter = {},
      .openSettings = {},
  };
  auto window = std::make_unique<nb_vault::VaultWindow>(std::move(source), actions());
  window->resize(1180, 720);
  window->show();
  QCoreApplication::processEvents();
  (void)window->grab();
  return window;
}

// The window showing 10,000 items against the same window over an empty vault.
void Memory_VaultWindow(benchmark::State& state) {
  ensureApplication();
  static const std::vector<nb_kit::ItemSummary> none;
  double empty = 0;
  double full = 0;
  for (auto _ : state) {
    for (const bool withItems : {false, true}) {
      const double before = residentMiB();
      const auto window = shownWindow(withItems ? items() : none);
      const double after = residentMiB();
      (withItems ? full : empty) = after - before;
    }
  }
  state.counters["window_MiB"] = full;
  state.counters["reference_empty_MiB"] = empty;
  state.counters["KiB_per_item"] = (full - empty) * 1024.0 / kItems;
}
BENCHMARK(Memory_VaultWindow)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same over the core-backed service on a SQLite vault of 10,000 imported logins (1 KiB
// notes), against an empty SQLite vault: the open core, the service's listing and the window.
// Each variant's vault is written before the measure starts; run it alone (a filter) so that
// no earlier benchmark's freed memory is reused.
void Memory_VaultWindowOverSqlite(benchmark::State& state) {
  ensureApplication();
  namespace ex = nb_ffi::exported;
  double empty = 0;
  double full = 0;
  for (auto _ : state) {
    for (const bool withItems : {false, true}) {
      nb_test::TempDir dir;
      const std::string path = (dir / "vault.sqlite").string();
      std::optional<nb_base::SecretString> secretKey;
      {
        auto core = ex::open(path).value().value();
        secretKey =
            ex::create_account(core, nb_base::SecretString("correct horse")).value().value();
        if (withItems) {
          (void)ex::import_commit(core, nb_bench::loginsCsv(kItems), nb_ffi::ImportFormat::csv(),
                                  {})
              .value()
              .value();
        }
      }
      const double before = residentMiB();
      {
        auto core = ex::open(path).value().value();
        auto service = std::make_shared<nb_kit_core::CoreVaultService>(
            core, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), false);
        if (!QCoro::waitFor(service->unlock(nb_base::SecretString("correct horse"), *secretKey))) {
          state.SkipWithError("the vault did not unlock");
          return;
        }
        const auto listed = QCoro::waitFor(service->listItems()).value();
        const auto window = shownWindow(listed);
        const double after = residentMiB();
        (withItems ? full : empty) = after - before;
        if (withItems && listed.size() != static_cast<std::size_t>(kItems))
          state.SkipWithError("the vault did not list every item");
      }
    }
  }
  state.counters["window_MiB"] = full;
  state.counters["reference_empty_MiB"] = empty;
  state.counters["KiB_per_item"] = (full - empty) * 1024.0 / kItems;
}
BENCHMARK(Memory_VaultWindowOverSqlite)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
