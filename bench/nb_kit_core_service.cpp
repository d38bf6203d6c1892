// The core-backed service over a SQLite vault of 10,000 logins with 1 KiB notes, awaited from a
// Qt event loop, against the bare exported call on the same unlocked core in the same loop
// (target: at most 1.2 times the bare call). Each awaited call takes one hop to the pool and one
// back.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <chrono>

#include <qcoro/qcorotask.h>

#include "conversions.hpp"  // the service's own, for the reference
#include "logins_vault.hpp"
#include "nb_ffi/exported.hpp"
#include "nb_kit/local_key_store.hpp"
#include "nb_kit_core/background.hpp"
#include "nb_kit_core/core_vault_service.hpp"
#include "paired.hpp"
#include "qt_application.hpp"

namespace {

namespace ex = nb_ffi::exported;
using Clock = std::chrono::steady_clock;
constexpr int kItems = 10000;
constexpr const char* kPage = "https://www.site5000.example/account";

struct Fixture {
  Fixture() {
    service = std::make_unique<nb_kit_core::CoreVaultService>(
        core, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), false);
    someID = ex::list_items(core).value().value().at(kItems / 2).id;
  }
  QCoreApplication& app = nb_bench::application<QCoreApplication>();
  nb_bench::LoginsVault vault{kItems};
  const ex::Core& core = vault.core;
  std::unique_ptr<nb_kit_core::CoreVaultService> service;
  std::string someID;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Awaits the operation kBatch times in one coroutine, as code on a running event loop does.
constexpr int kBatch = 8;
template <class Awaited>
QCoro::Task<bool> awaitBatch(Awaited awaited) {
  bool ok = true;
  for (int i = 0; i < kBatch; ++i) {
    auto task = awaited();
    auto result = co_await task;
    ok = ok && result.has_value();
    benchmark::DoNotOptimize(result);
  }
  co_return ok;
}

// kBatch bare calls against kBatch awaited operations, per call.
template <class Bare, class Awaited>
void alternate(benchmark::State& state, Bare bare, Awaited awaited) {
  nb_bench::alternate<std::micro>(
      state, {.reference = "bare_us", .measured = "service_us", .callsPerIteration = kBatch},
      [&] {
        for (int i = 0; i < kBatch; ++i) {
          auto direct = bare();
          benchmark::DoNotOptimize(direct);
        }
        return true;
      },
      [&] { return QCoro::waitFor(awaitBatch(awaited)); });
}

// The core hands out its listing shared, uncopied; the service's own work is the copy of every
// summary into the kit's types. So the reference is the bare call with that same copy (the
// service's conversion), and the ratio is what the two hops add to it.
void BM_ListItems(benchmark::State& state) {
  auto& f = fixture();
  alternate(
      state,
      [&] {
        return nb_kit_core::lift(
            ex::list_items(f.core), nb_kit_core::InvalidText::prefixed,
            [](const nb_ffi::ItemList& list) { return nb_kit_core::toKit(list); });
      },
      [&] { return f.service->listItems(); });
}
BENCHMARK(BM_ListItems)->Unit(benchmark::kMillisecond);

void BM_ItemsForURL(benchmark::State& state) {
  auto& f = fixture();
  alternate(
      state, [&] { return ex::items_for_url(f.core, kPage); },
      [&] { return f.service->itemsForURL(kPage); });
}
BENCHMARK(BM_ItemsForURL)->Unit(benchmark::kMillisecond);

void BM_Item(benchmark::State& state) {
  auto& f = fixture();
  alternate(
      state, [&] { return ex::get_item(f.core, f.someID); },
      [&] { return f.service->item(f.someID); });
}
BENCHMARK(BM_Item)->Unit(benchmark::kMicrosecond);

// The two hops alone: a round trip to the pool and back with no work, awaited the same way.
void BM_EmptyRoundTrip(benchmark::State& state) {
  nb_bench::application<QCoreApplication>();
  Clock::duration total{};
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool ok = QCoro::waitFor(awaitBatch([] {
      return nb_kit_core::awaited(nb_kit_core::onPool([] { return nb_kit::Result<int>(1); }));
    }));
    total += Clock::now() - start;
    benchmark::DoNotOptimize(ok);
  }
  state.counters["round_trip_us"] = std::chrono::duration<double, std::micro>(total).count() /
                                    (static_cast<double>(state.iterations()) * kBatch);
}
BENCHMARK(BM_EmptyRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
