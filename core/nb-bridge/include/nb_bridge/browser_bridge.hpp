// BrowserBridge: how browser extensions reach the vault. It serves the per-user socket that the
// native-messaging host connects to, pairs extensions once the user has compared six words,
// answers fills, one-time codes and passkey sign-ins over encrypted sessions, and queues what
// needs the user (pairings, saves, passkeys) until the application resolves it.
//
// Shared as std::shared_ptr; every method may be called from any thread, also while the bridge's
// threads serve connections. Each of those threads holds its own references to what it uses, so
// releasing the last handle is safe at any time; it stops the bridge as stop() does.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nb_base/secret.hpp"
#include "nb_ffi/error.hpp"
#include "nb_ffi/vault_core.hpp"

namespace nb_bridge {

using nb_ffi::CoreError;
template <class T>
using CoreResult = nb_ffi::CoreResult<T>;

// ---- Records that cross to the application (never a pairing key or a password) ----

// An accepted pairing, as the application lists it and as the pairings file holds it (the key
// lives in the PairingKeyStore).
struct BrowserPairing {
  std::string id;
  std::string name;
  std::string caller;  // the extension's origin as the host reported it
  std::vector<std::string> words;
  std::uint64_t created_at = 0;  // Unix seconds
  friend bool operator==(const BrowserPairing&, const BrowserPairing&) = default;
};

struct BrowserPairingRequest {
  std::string id;
  std::string name;
  std::string caller;
  std::vector<std::string> words;  // the six the user compares with the browser's
  friend bool operator==(const BrowserPairingRequest&, const BrowserPairingRequest&) = default;
};

struct BrowserSaveRequest {
  std::string id;
  std::string origin;
  std::string username;
  bool update = false;                  // accepting changes an existing login's password
  std::optional<std::string> provider;  // a sign-in save's provider, by display name
  friend bool operator==(const BrowserSaveRequest&, const BrowserSaveRequest&) = default;
};

struct BrowserPasskeyChoice {
  std::string credential_id;  // URL-safe base64 without padding
  std::string user_name;
  std::string title;
  friend bool operator==(const BrowserPasskeyChoice&, const BrowserPasskeyChoice&) = default;
};

struct BrowserPasskeyRequest {
  std::string id;
  bool create = false;  // a registration; else a sign-in
  std::string origin;
  std::string rp_id;
  std::string rp_name;
  std::string user_name;
  std::vector<BrowserPasskeyChoice> choices;
  bool locked = false;  // came while the vault was locked: choices still to be made
  friend bool operator==(const BrowserPasskeyRequest&, const BrowserPasskeyRequest&) = default;
};

// ---- What the application implements ----

// The bridge's prompts. Each method is called on the bridge thread that caused the event (and
// passkey_settled also on the thread calling pending_passkeys or resolve_passkey, while the
// bridge holds its passkey lock), so each must return at once, never wait for the user, and never
// call back into BrowserBridge: schedule the work on the application's own thread instead. An
// exception thrown out of a method stops the process ("Callback interface failure: ...").
class BrowserBridgeUi {
 public:
  virtual ~BrowserBridgeUi() = default;
  virtual void pairing_requested(BrowserPairingRequest request) = 0;
  virtual void save_requested(BrowserSaveRequest request) = 0;
  virtual void passkey_requested(BrowserPasskeyRequest request) = 0;
  virtual void passkey_settled(std::string id) = 0;
  // A fill, a one-time code or a passkey request counted as use of the application.
  virtual void activity() = 0;
};

// Where the bridge keeps each pairing's 32-byte key, by pairing id; the pairings file holds only
// what the user sees. The application backs it by its keyring, tests by memory.
//
// The bridge calls it from its connection threads and from the threads that call BrowserBridge,
// sometimes while it holds its own pairing locks, never while VaultCore holds its state lock. No
// method may call back into BrowserBridge (the call would wait for those locks forever) or into
// VaultCore.
class PairingKeyStore {
 public:
  virtual ~PairingKeyStore() = default;
  virtual std::expected<void, CoreError> save(std::string_view pairing_id,
                                              std::span<const std::uint8_t, 32> key) = 0;
  // Nothing when no key is stored under the id.
  virtual std::expected<std::optional<nb_base::SecretBytes>, CoreError> load(
      std::string_view pairing_id) = 0;
  // Removing an id that has no key is no error.
  virtual std::expected<void, CoreError> remove(std::string_view pairing_id) = 0;
};

// A PairingKeyStore in memory, for tests and for a vault that keeps nothing.
class MemoryPairingKeyStore : public PairingKeyStore {
 public:
  std::expected<void, CoreError> save(std::string_view pairing_id,
                                      std::span<const std::uint8_t, 32> key) override;
  std::expected<std::optional<nb_base::SecretBytes>, CoreError> load(
      std::string_view pairing_id) override;
  std::expected<void, CoreError> remove(std::string_view pairing_id) override;

 private:
  std::mutex mutex_;
  std::map<std::string, nb_base::SecretBytes, std::less<>> keys_;
};

class Broker;
struct ConnectionHub;
struct Limits;
struct Access;

class BrowserBridge : public std::enable_shared_from_this<BrowserBridge> {
 public:
  // Reads the pairings file (missing: none), listens on "nmh.sock" in `ipc_dir` and starts
  // accepting. Invalid "could not read the browser pairings: ..." or "could not open the browser
  // channel: ..." when it cannot.
  static CoreResult<std::shared_ptr<BrowserBridge>> start(std::shared_ptr<nb_ffi::VaultCore> core,
                                                          std::string ipc_dir,
                                                          std::string pairings_file,
                                                          std::shared_ptr<BrowserBridgeUi> ui,
                                                          std::shared_ptr<PairingKeyStore> keys);

  BrowserBridge(const BrowserBridge&) = delete;
  BrowserBridge& operator=(const BrowserBridge&) = delete;
  ~BrowserBridge();

  // The accepted pairings in the order they were accepted.
  std::vector<BrowserPairing> pairings() const;
  std::optional<BrowserPairingRequest> pending_pairing() const;
  // The passkey requests waiting for the user, oldest first; those that came while the vault was
  // locked get their choices (or are settled) once it is unlocked.
  std::vector<BrowserPasskeyRequest> pending_passkeys() const;
  std::vector<BrowserSaveRequest> pending_saves() const;

  // Each refusal is Invalid with a sentence meant for the user.
  CoreResult<void> resolve_pairing(std::string_view id, bool accept);
  CoreResult<void> resolve_passkey(std::string_view id, bool accept,
                                   std::optional<std::string> credential_id);
  // The id of the login written; nothing when declined.
  CoreResult<std::optional<std::string>> resolve_save(std::string_view id, bool accept);
  CoreResult<void> revoke_pairing(std::string_view id);

  // Stops accepting, ends every open connection, removes the socket file and returns once every
  // thread of the bridge has ended (a request being answered is answered first). The other
  // methods keep answering. A second call does nothing.
  void stop();

 private:
  friend struct Access;
  BrowserBridge() = default;
  static CoreResult<std::shared_ptr<BrowserBridge>> start_with(
      std::shared_ptr<nb_ffi::VaultCore> core, std::string ipc_dir, std::string pairings_file,
      std::shared_ptr<BrowserBridgeUi> ui, std::shared_ptr<PairingKeyStore> keys,
      const Limits& limits);

  std::shared_ptr<Broker> broker_;
  std::shared_ptr<ConnectionHub> hub_;
};

}  // namespace nb_bridge
