// Listing 10,000 items of the in-memory service (target: 2 ms), against the same summaries
// built and sorted in a plain loop over the same items.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <algorithm>
#include <random>
#include <unordered_map>

#include <qcoro/qcorotask.h>

#include "nb_base/unicode.hpp"
#include "nb_kit/local_key_store.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"

namespace {

// Times listItems of the in-memory service over 10,000 generated items beside a hand-written
// listing of an equal set. Both benchmarks draw their items from the same seeded generator and
// fill their container before the timed loop, so the loop holds only the listing. The service's
// side is a coroutine that QCoro::waitFor runs to its end, which is why that benchmark first sets
// up the application object.
constexpr int kItems = 10'000;

// The service needs an event loop to enter through.
void ensureApplication() {
  // QCoreApplication keeps references to argc and argv, so they must live as long as it does.
  // Being static also makes repeated calls harmless, and the benchmark library may enter a
  // benchmark function several times.
  static int argc = 1;
  static char name[] = "bench_nb_kit_memory_list";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

std::vector<nb_kit::ItemDetail> sampleItems() {
  static constexpr std::string_view kWords[] = {"Mail", "bank", "Shop",   "forum", "Cloud",
                                                "news", "Game", "travel", "Work",  "école"};
  // The fixed seed gives both benchmarks the same titles, favorites and tags within a run.
  std::mt19937 random(7);
  std::vector<nb_kit::ItemDetail> items;
  for (int i = 0; i < kItems; ++i) {
    nb_kit::ItemDetail item;
    item.id = "item-" + std::to_string(i);
    item.title = std::string(kWords[random() % 10]) + " " + std::to_string(random() % 100'000);
    item.username = "user" + std::to_string(i) + "@example.com";
    item.password = nb_kit::SecretString("correct horse battery staple");
    item.urls = {"https://site" + std::to_string(i) + ".example.com/login"};
    // One item in twenty on average, so about 500 favorites.
    item.favorite = random() % 20 == 0;
    item.tags = {"tag" + std::to_string(i % 7)};
    items.push_back(std::move(item));
  }
  return items;
}

void BM_MockListItems(benchmark::State& state) {
  ensureApplication();
  nb_kit_memory::MockVaultService service(false, std::make_shared<nb_kit::InMemoryLocalKeyStore>(),
                                          nullptr);
  (void)QCoro::waitFor(service.createAccount(nb_kit::SecretString("correct horse battery")));
  for (auto& item : sampleItems())
    (void)QCoro::waitFor(service.save(std::move(item)));
  for (auto _ : state) {
    auto listed = QCoro::waitFor(service.listItems());
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_MockListItems)->Unit(benchmark::kMillisecond);

// The reference: the same items in a plain map, each title lower-cased once, sorted, listed.
void BM_PlainLoopListItems(benchmark::State& state) {
  std::unordered_map<std::string, nb_kit::ItemDetail> items;
  for (auto& item : sampleItems()) {
    // The key gets its own copy of the id before the whole item is moved into the map.
    std::string id = item.id;
    items.emplace(std::move(id), std::move(item));
  }
  for (auto _ : state) {
    // The pointers stay valid because the map is not changed once the timed loop begins.
    std::vector<std::pair<std::string, const nb_kit::ItemDetail*>> keyed;
    keyed.reserve(items.size());
    for (const auto& [id, item] : items)
      keyed.emplace_back(*nb_base::to_lower(item.title), &item);
    // Favorites come first, then lower-cased titles in byte order: a favorite "work 5" precedes a
    // plain "bank 1". Items equal in both may land in any order, as std::sort is not stable.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
      if (a.second->favorite != b.second->favorite) return a.second->favorite;
      return a.first < b.first;
    });
    std::vector<nb_kit::ItemSummary> listed;
    listed.reserve(keyed.size());
    for (const auto& [key, item] : keyed)
      listed.push_back(item->summary());
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_PlainLoopListItems)->Unit(benchmark::kMillisecond);

}  // namespace
