// The browser bridge on any input, over its real socket: a running bridge over an unlocked vault
// with a few items, a passkey and one accepted pairing. The first byte chooses what the rest is:
// an outer frame's payload on a new connection (0), or the plaintext of a sealed "msg" on a
// session opened with the pairing (1), which reaches the inner requests. Every reply must be a
// JSON object with its type member, and a sealed reply must open on the extension's side to
// {"body", "rid"}.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "nb_bridge/browser_bridge.hpp"
#include "nb_ffi/vault_core.hpp"
#include "nb_test/browser_extension.hpp"
#include "nb_test/quiet_bridge_ui.hpp"
#include "support.hpp"

namespace {

using nb_fuzz::require;
using nb_test::extension::Client;
using nb_test::extension::Extension;
using nb_test::extension::Json;

struct World {
  std::shared_ptr<nb_ffi::VaultCore> core;
  std::shared_ptr<nb_bridge::BrowserBridge> bridge;
  std::string ipc;
  Extension ext;
};

World& world() {
  static World* w = [] {
    auto* out = new World;
    out->core = nb_ffi::VaultCore::new_in_memory();
    require(out->core->create_account(nb_base::SecretString("fuzzing password")).has_value());
    for (const char* url :
         {"https://a.example.com", "https://login.a.example.com", "https://b.example.org"}) {
      nb_ffi::ItemDto item;
      item.title = url;
      item.urls = {url};
      item.username = "user";
      item.password = nb_base::SecretString("pw");
      item.totp = nb_base::SecretString("JBSWY3DPEHPK3PXP");
      require(out->core->save_item(item).has_value());
    }
    require(
        out->core->create_passkey("a.example.com", {1}, "user", nb_base::Bytes(32, 7), std::nullopt)
            .has_value());
    std::string dir = "/tmp/nb_fuzz_bridge_XXXXXX";
    require(::mkdtemp(dir.data()) != nullptr);
    out->ipc = dir + "/ipc";
    auto bridge =
        nb_bridge::BrowserBridge::start(out->core, out->ipc, dir + "/browser-pairings.json",
                                        std::make_shared<nb_test::QuietBridgeUi>(),
                                        std::make_shared<nb_bridge::MemoryPairingKeyStore>());
    require(bridge.has_value());
    out->bridge = std::move(*bridge);
    Client client(out->ipc);
    out->ext.started(client.ask_json(out->ext.pair_init()));
    require(out->bridge->resolve_pairing(out->ext.pairing_id, true).has_value());
    return out;
  }();
  return *w;
}

Json checked_reply(Client& client, std::string_view payload, std::string_view type_key) {
  const auto reply = client.ask(payload);
  require(reply.has_value());
  const auto value = Json::parse(*reply, nullptr, false);
  require(value.is_object() && value.contains(type_key));
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  // A connection of its own for every input, as each input had a fresh connection state.
  Client client(w.ipc);
  if (data[0] % 2 == 0) {
    checked_reply(client, rest, "t");
    return 0;
  }
  w.ext.opened(checked_reply(client, w.ext.open(), "t"));
  const Json reply = checked_reply(client, w.ext.seal(rest), "t");
  require(reply["t"] == "msg" && reply["n"] == 0);
  const auto inner = w.ext.open_reply(reply);
  require(inner && inner->contains("rid") && inner->contains("body") &&
          inner->at("body").contains("type"));
  return 0;
}
