// The browser bridge and its callback interface as the applications call them, in the
// conventions of nb_ffi/exported.hpp. A BrowserBridge crosses as std::shared_ptr; releasing its
// last handle stops it as stop() does. Each of its entries runs on the caller's thread.
//
// BrowserBridgeUi is the application's; its methods are callable here too, whatever object
// stands behind the handle. One that throws ends on the unexpected-error channel.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nb_bridge/browser_bridge.hpp"
#include "nb_ffi/exported.hpp"

namespace nb_bridge::exported {

using nb_ffi::Outcome;
using nb_ffi::exported::Core;
using nb_ffi::exported::Infallible;
using Bridge = std::shared_ptr<BrowserBridge>;
using BridgeUi = std::shared_ptr<BrowserBridgeUi>;

// ---- BrowserBridge, in the interface's order ----

// The pairing keys live in `keys`, never in the pairings file.
Outcome<Bridge> start(const Core& core, std::string ipc_dir, std::string pairings_file,
                      const BridgeUi& ui, std::shared_ptr<PairingKeyStore> keys);
Infallible<std::vector<BrowserPairing>> pairings(const Bridge& bridge);
Infallible<std::optional<BrowserPairingRequest>> pending_pairing(const Bridge& bridge);
Infallible<std::vector<BrowserPasskeyRequest>> pending_passkeys(const Bridge& bridge);
Infallible<std::vector<BrowserSaveRequest>> pending_saves(const Bridge& bridge);
Outcome<void> resolve_pairing(const Bridge& bridge, std::string id, bool accept);
Outcome<void> resolve_passkey(const Bridge& bridge, std::string id, bool accept,
                              std::optional<std::string> credential_id);
Outcome<std::optional<std::string>> resolve_save(const Bridge& bridge, std::string id, bool accept);
Outcome<void> revoke_pairing(const Bridge& bridge, std::string id);
Infallible<void> stop(const Bridge& bridge);

// ---- BrowserBridgeUi ----

Infallible<void> pairing_requested(const BridgeUi& ui, BrowserPairingRequest request);
Infallible<void> save_requested(const BridgeUi& ui, BrowserSaveRequest request);
Infallible<void> passkey_requested(const BridgeUi& ui, BrowserPasskeyRequest request);
Infallible<void> passkey_settled(const BridgeUi& ui, std::string id);
Infallible<void> activity(const BridgeUi& ui);

}  // namespace nb_bridge::exported
