// The interface's entries of the browser bridge and of its callback interface: each refuses a
// null handle and turns an internal fault into the unexpected-error channel.
#include "nb_bridge/exported_bridge.hpp"

#include "nb_ffi/exported_guard.hpp"

namespace nb_bridge::exported {
namespace {

using nb_ffi::exported::guard;
using nb_ffi::exported::held;

// Entries call this inside the lambda they give to the guard, so a refused handle is dealt with
// there; called outside it, the refusal would bypass the guard.
BrowserBridge& self_of(const Bridge& bridge) {
  return held(bridge, "self", "BrowserBridge");
}
// Counterpart of self_of for the callback object; the type name passed differs, so the two kinds
// of handle can be told apart.
BrowserBridgeUi& ui_of(const BridgeUi& ui) {
  return held(ui, "self", "BrowserBridgeUi");
}
}  // namespace

// The three handles are checked in the order core, ui, keys, before anything is moved or started,
// so with two of them missing the earlier one is the one refused.
Outcome<Bridge> start(const Core& core, std::string ipc_dir, std::string pairings_file,
                      const BridgeUi& ui, std::shared_ptr<PairingKeyStore> keys) {
  return guard([&] {
    held(core, "core", "VaultCore");
    held(ui, "ui", "BrowserBridgeUi");
    held(keys, "keys", "PairingKeyStore");
    // The strings and the key store arrived by value and are moved on, which must stay their last
    // use; core and ui are const references and are passed as they are.
    return BrowserBridge::start(core, std::move(ipc_dir), std::move(pairings_file), ui,
                                std::move(keys));
  });
}

Infallible<std::vector<BrowserPairing>> pairings(const Bridge& bridge) {
  return guard([&] { return self_of(bridge).pairings(); });
}

Infallible<std::optional<BrowserPairingRequest>> pending_pairing(const Bridge& bridge) {
  return guard([&] { return self_of(bridge).pending_pairing(); });
}

Infallible<std::vector<BrowserPasskeyRequest>> pending_passkeys(const Bridge& bridge) {
  return guard([&] { return self_of(bridge).pending_passkeys(); });
}

Infallible<std::vector<BrowserSaveRequest>> pending_saves(const Bridge& bridge) {
  return guard([&] { return self_of(bridge).pending_saves(); });
}

Outcome<void> resolve_pairing(const Bridge& bridge, std::string id, bool accept) {
  return guard([&] { return self_of(bridge).resolve_pairing(id, accept); });
}

// The credential id is moved out of the parameter, so the lambda can do its work only once; the id
// is handed on without a move.
Outcome<void> resolve_passkey(const Bridge& bridge, std::string id, bool accept,
                              std::optional<std::string> credential_id) {
  return guard(
      [&] { return self_of(bridge).resolve_passkey(id, accept, std::move(credential_id)); });
}

Outcome<std::optional<std::string>> resolve_save(const Bridge& bridge, std::string id,
                                                 bool accept) {
  return guard([&] { return self_of(bridge).resolve_save(id, accept); });
}

Outcome<void> revoke_pairing(const Bridge& bridge, std::string id) {
  return guard([&] { return self_of(bridge).revoke_pairing(id); });
}

// The lambda returns nothing, so the guard has only completion or a fault to report.
Infallible<void> stop(const Bridge& bridge) {
  return guard([&] { self_of(bridge).stop(); });
}

// From here on the calls go to the callback object instead of the bridge. The request is this
// function's own copy, so moving it into the callback leaves the caller's value alone.
Infallible<void> pairing_requested(const BridgeUi& ui, BrowserPairingRequest request) {
  return guard([&] { ui_of(ui).pairing_requested(std::move(request)); });
}

Infallible<void> save_requested(const BridgeUi& ui, BrowserSaveRequest request) {
  return guard([&] { ui_of(ui).save_requested(std::move(request)); });
}

Infallible<void> passkey_requested(const BridgeUi& ui, BrowserPasskeyRequest request) {
  return guard([&] { ui_of(ui).passkey_requested(std::move(request)); });
}

// Carries just an id and no outcome, so an implementation has to match it to a request it was
// given earlier.
Infallible<void> passkey_settled(const BridgeUi& ui, std::string id) {
  return guard([&] { ui_of(ui).passkey_settled(std::move(id)); });
}

Infallible<void> activity(const BridgeUi& ui) {
  return guard([&] { ui_of(ui).activity(); });
}

}  // namespace nb_bridge::exported
