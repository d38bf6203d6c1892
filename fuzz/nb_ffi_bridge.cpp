// The browser bridge's frame handler on any input, over an unlocked vault with a few items, a
// passkey and one stored pairing. The first byte chooses what the rest is: an outer frame of a
// connection (0), or the plaintext of a sealed "msg" on a session opened with the stored pairing
// (1), which reaches the inner requests. Every reply must be a JSON object with its type member,
// and a sealed reply must open on the extension's side to {"body", "rid"}.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "bridge/aes_gcm.hpp"
#include "bridge/broker.hpp"
#include "nb_base/hash.hpp"
#include "nb_crypto/labels.hpp"
#include "nb_ffi/browser_bridge.hpp"
#include "nb_ffi/vault_core.hpp"
#include "support.hpp"

namespace {

using nb_ffi::bridge::Broker;
using nb_ffi::bridge::ConnState;
using nb_ffi::bridge::Value;
using nb_fuzz::require;

class QuietUi : public nb_ffi::BrowserBridgeUi {
  void pairing_requested(nb_ffi::BrowserPairingRequest) override {}
  void save_requested(nb_ffi::BrowserSaveRequest) override {}
  void passkey_requested(nb_ffi::BrowserPasskeyRequest) override {}
  void passkey_settled(std::string) override {}
  void activity() override {}
};

constexpr std::array<std::uint8_t, 16> kExtensionNonce = {1};
constexpr std::array<std::uint8_t, 16> kAppNonce = {2};

struct World {
  std::shared_ptr<nb_ffi::VaultCore> core;
  std::unique_ptr<Broker> broker;
  nb_ffi::bridge::Key32 key;
  std::string pairing_id;
};

World& world() {
  static World w = [] {
    World out;
    out.core = nb_ffi::VaultCore::new_in_memory();
    require(out.core->create_account(nb_base::SecretString("fuzzing password")).has_value());
    for (const char* url :
         {"https://a.example.com", "https://login.a.example.com", "https://b.example.org"}) {
      nb_ffi::ItemDto item;
      item.title = url;
      item.urls = {url};
      item.username = "user";
      item.password = nb_base::SecretString("pw");
      item.totp = nb_base::SecretString("JBSWY3DPEHPK3PXP");
      require(out.core->save_item(item).has_value());
    }
    require(
        out.core->create_passkey("a.example.com", {1}, "user", nb_base::Bytes(32, 7), std::nullopt)
            .has_value());
    std::string dir = "/tmp/nb_fuzz_bridge_XXXXXX";
    require(::mkdtemp(dir.data()) != nullptr);
    auto keys = std::make_shared<nb_ffi::MemoryPairingKeyStore>();
    auto store = nb_ffi::bridge::PairingStore::open(dir + "/browser-pairings.json", keys);
    require(store.has_value());
    out.pairing_id = "00000000-0000-4000-8000-000000000001";
    out.key[0] = 9;
    require((*store)->add({out.pairing_id, "Fuzz", "", {}, 0}, out.key).has_value());
    out.broker = std::make_unique<Broker>(
        std::move(*store), out.core,
        std::make_shared<nb_ffi::bridge::UiAdapter>(std::make_shared<QuietUi>()));
    return out;
  }();
  return w;
}

Value checked_reply(ConnState& state, const Value& frame, std::string_view type_key) {
  const Value reply = world().broker->handle_frame(state, frame);
  const auto text = nb_ffi::bridge::write_sorted(reply);
  const auto again = nb_base::json::parse(text.view());
  require(again && again->is_object() && again->find(type_key) != nullptr);
  return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  ConnState state;
  if (data[0] % 2 == 0) {
    if (const auto frame = nb_base::json::parse(rest)) checked_reply(state, *frame, "t");
    return 0;
  }
  state.session.emplace(nb_ffi::bridge::OpenSession{
      w.pairing_id, nb_ffi::bridge::Session::app(w.key.span(), kExtensionNonce, kAppNonce)});
  // The extension's side of the session, sealing the input as message 0.
  const auto session_key = nb_ffi::bridge::session_key(w.key.span(), kExtensionNonce, kAppNonce);
  const auto key = session_key.span();
  const auto sealed = nb_ffi::bridge::aes_gcm::seal(
      key, nb_ffi::bridge::message_nonce(nb_ffi::bridge::kFromExtension, 0),
      nb_base::as_bytes(nb_crypto::labels::kBridgeMessage), nb_base::as_bytes(rest));
  Value frame =
      nb_ffi::bridge::object_of({{"c", nb_ffi::bridge::text(nb_base::base64_encode(sealed))},
                                 {"n", Value::unsigned_integer(0)},
                                 {"t", nb_ffi::bridge::text("msg")}});
  const Value reply = checked_reply(state, frame, "t");
  require(reply.find("t")->text() == "msg" && reply.find("n")->as_u64() == 0);
  const auto c = nb_base::base64_decode(reply.find("c")->text());
  require(c.has_value());
  const auto opened =
      nb_ffi::bridge::aes_gcm::open(key, nb_ffi::bridge::message_nonce(nb_ffi::bridge::kFromApp, 0),
                                    nb_base::as_bytes(nb_crypto::labels::kBridgeMessage), *c);
  require(opened.has_value());
  const auto inner =
      nb_base::json::parse({reinterpret_cast<const char*>(opened->data()), opened->size()});
  require(inner && inner->find("rid") != nullptr && inner->find("body") != nullptr &&
          inner->find("body")->find("type") != nullptr);
  return 0;
}
