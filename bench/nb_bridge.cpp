// One browser fill, the whole way: a sealed request through the native-messaging host process to
// the bridge, which finds the item among 10,000 for the page's origin and answers; and the query
// a page load makes. The reference is the bare vault calls that answer a fill (the origin's items,
// then the one item), measured on the same vault, so that the rest is the bridge and the host.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "host_process.hpp"
#include "nb_bridge/browser_bridge.hpp"
#include "nb_ffi/vault_core.hpp"
#include "nb_test/browser_extension.hpp"
#include "nb_test/quiet_bridge_ui.hpp"
#include "nb_test/temp_dir.hpp"

namespace {

using namespace nb_test::extension;

constexpr int kItems = 10'000;
// Each item on a site of its own: a page matches one item, as in a real vault (items sharing
// one registrable domain would all match every page of it).
const std::string kOrigin = "https://site4242.com";

struct World {
  nb_test::TempDir dir;
  std::shared_ptr<nb_ffi::VaultCore> core = nb_ffi::VaultCore::new_in_memory();
  std::string item_id;
  std::shared_ptr<nb_bridge::BrowserBridge> bridge;
  std::unique_ptr<nb_test::HostProcess> host;
  Extension ext;

  World() {
    if (!core->create_account(nb_base::SecretString("benchmark password")))
      throw std::runtime_error("no account");
    for (int i = 0; i < kItems; ++i) {
      nb_ffi::ItemDto item;
      item.title = "Account " + std::to_string(i);
      item.urls = {"https://site" + std::to_string(i) + ".com/login"};
      item.username = "user" + std::to_string(i) + "@example.com";
      item.password = nb_base::SecretString("correct horse battery staple");
      item.tags = {"work"};
      auto id = core->save_item(std::move(item));
      if (!id) throw std::runtime_error(id.error().to_string());
      if (i == 4242) item_id = *id;
    }
    const auto ipc = (dir / "ipc").string();
    bridge = nb_bridge::BrowserBridge::start(core, ipc, (dir / "pairings.json").string(),
                                             std::make_shared<nb_test::QuietBridgeUi>(),
                                             std::make_shared<nb_bridge::MemoryPairingKeyStore>())
                 .value();
    host = std::make_unique<nb_test::HostProcess>(nb_test::HostOptions{
        .args = {"chrome-extension://bench/"}, .env = {"NIMBRALE_IPC_DIR=" + ipc}});
    ext.started(ask(ext.pair_init()));
    if (!bridge->resolve_pairing(ext.pairing_id, true)) throw std::runtime_error("not paired");
    ext.opened(ask(ext.open()));
  }
  Json ask(std::string_view payload) {
    const auto reply = host->ask(payload);
    if (!reply) throw std::runtime_error("the host did not answer");
    return Json::parse(*reply);
  }
  Json sealed(const Json& body) {
    const auto reply = ext.open_reply(ask(ext.request(body)));
    if (!reply) throw std::runtime_error("no sealed reply");
    return reply->at("body");
  }
};

World& world() {
  static World w;
  return w;
}

void BM_FillThroughHost(benchmark::State& state) {
  World& w = world();
  const Json fill = {{"type", "fill"}, {"origin", kOrigin}, {"itemId", w.item_id}};
  if (w.sealed(fill).value("type", "") != "credential") state.SkipWithError("no credential");
  for (auto _ : state)
    benchmark::DoNotOptimize(w.sealed(fill));
}
BENCHMARK(BM_FillThroughHost)->Unit(benchmark::kMillisecond);

void BM_QueryThroughHost(benchmark::State& state) {
  World& w = world();
  const Json query = {{"type", "query"}, {"origin", kOrigin}};
  if (w.sealed(query)["items"].size() != 1) state.SkipWithError("not one item");
  for (auto _ : state)
    benchmark::DoNotOptimize(w.sealed(query));
}
BENCHMARK(BM_QueryThroughHost)->Unit(benchmark::kMillisecond);

// The reference: what the vault does for one fill.
void BM_FillVaultCalls(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    auto items = w.core->items_for_url(kOrigin);
    auto item = w.core->get_item(w.item_id);
    benchmark::DoNotOptimize(items);
    benchmark::DoNotOptimize(item);
  }
}
BENCHMARK(BM_FillVaultCalls)->Unit(benchmark::kMillisecond);

}  // namespace
