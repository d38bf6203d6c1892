// The broker: what the bridge knows and decides, shared by the bridge object, its accept thread,
// every connection thread and the application's calls. It answers each frame of a connection
// (outer protocol, pairing, sessions, the inner requests sealed in them) and keeps the requests
// that wait for the user: one pending pairing, the pending saves and the pending passkeys, each
// behind its own mutex. Where a pending-request mutex is held together with the stored pairings'
// or the vault's lock, the pending-request mutex is taken first.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nb_bridge/browser_bridge.hpp"
#include "nb_ffi/vault_core.hpp"
#include "nb_model/item.hpp"
#include "pairing.hpp"
#include "pairing_store.hpp"
#include "session.hpp"
#include "values.hpp"

namespace nb_bridge {

using nb_base::SecretString;
using nb_ffi::ItemDto;
using nb_ffi::ItemKindDto;
using nb_ffi::ItemSummary;
using nb_ffi::PasskeyAssertion;
using nb_ffi::PasskeyRegistration;
using nb_ffi::SignInWithDto;
using nb_ffi::VaultCore;

struct BrokerClock {
  using Instant = std::chrono::steady_clock::time_point;
  std::function<Instant()> monotonic;
  // Whole seconds since 1970; 0 before.
  std::function<std::uint64_t()> unix_seconds;
  static BrokerClock system();
};

// The broker's side of the application's prompts (see BrowserBridgeUi).
class Prompts {
 public:
  virtual ~Prompts() = default;
  virtual void pairing_requested(const BrowserPairingRequest& request) = 0;
  virtual void save_requested(const BrowserSaveRequest& request) = 0;
  virtual void passkey_requested(const BrowserPasskeyRequest& request) = 0;
  virtual void passkey_settled(std::string_view id) = 0;
  virtual void activity() = 0;
};

// Hands each event to the application's BrowserBridgeUi as its own copy.
class UiAdapter : public Prompts {
 public:
  explicit UiAdapter(std::shared_ptr<BrowserBridgeUi> ui) : ui_(std::move(ui)) {}
  void pairing_requested(const BrowserPairingRequest& request) override;
  void save_requested(const BrowserSaveRequest& request) override;
  void passkey_requested(const BrowserPasskeyRequest& request) override;
  void passkey_settled(std::string_view id) override;
  void activity() override;

 private:
  std::shared_ptr<BrowserBridgeUi> ui_;
};

struct OpenSession {
  std::string pairing_id;
  Session session;
};

// What one connection's frames share; owned by the connection's thread.
struct ConnState {
  std::string caller;  // as the host introduced the extension
  bool introduced = false;
  std::optional<OpenSession> session;
  // After a pairing request the connection's next frame waits until then.
  std::optional<BrokerClock::Instant> paced_until;
  // The connection holds back a pairing prompt, to show the latest request once it is due.
  bool owes_prompt = false;
};

using SignIn = nb_model::SignInWith;

struct PendingSave {
  std::string id;
  std::string origin;
  std::string username;
  SecretString password;  // empty for a sign-in save
  std::optional<SignIn> sign_in;
  BrokerClock::Instant created;
};

struct PendingPasskey {
  BrowserPasskeyRequest request;
  nb_base::Bytes client_data_hash;
  nb_base::Bytes user_handle;
  std::vector<nb_base::Bytes> credentials;  // allowed (sign-in) or excluded (registration)
  BrokerClock::Instant created;
  struct Settled {
    Value result;
    BrokerClock::Instant at;
  };
  std::optional<Settled> settled;
};

// A refusal meant for the user, or success.
template <class T>
using Answer = std::expected<T, std::string>;

class Broker {
 public:
  // A connection that started a pairing waits `pairing_pace` before its next frame.
  Broker(std::unique_ptr<PairingStore> pairings, std::shared_ptr<VaultCore> core,
         std::shared_ptr<Prompts> ui, BrokerClock clock = BrokerClock::system(),
         std::chrono::milliseconds pairing_pace = std::chrono::seconds(1));

  // The reply to one frame of the connection. Never fails: a problem is an error reply.
  Value handle_frame(ConnState& state, const Value& frame);
  // The inner reply to one decrypted request body (any JSON value).
  Value handle_request(const Value& request);

  // ---- The application's side ----
  std::vector<BrowserPairing> pairings() const;
  std::optional<BrowserPairingRequest> pending_pairing();
  Answer<void> resolve_pairing(std::string_view id, bool accept);
  Answer<void> revoke_pairing(std::string_view id);
  std::vector<BrowserSaveRequest> pending_saves();
  Answer<std::optional<std::string>> resolve_save(std::string_view id, bool accept);
  std::vector<BrowserPasskeyRequest> pending_passkeys();
  Answer<void> resolve_passkey(std::string_view id, bool accept,
                               const std::optional<std::string>& credential_id);

  // ---- Steps of the protocol ----
  // Nothing when the browser's key gives no usable shared secret. Paces the connection, and
  // prompts the application at once unless a prompt was made within the last quarter second:
  // then the connection owes the prompt (prompt_due).
  std::optional<Value> pair_init(ConnState& state, PublicKey browser_public, std::string name);
  // When the prompt the connection owes is due; nothing when it owes none.
  std::optional<BrokerClock::Instant> prompt_due(const ConnState& state);
  // Prompts with the pairing request pending now, unless a later request was prompted already.
  void deliver_prompt(ConnState& state);
  Value pair_confirm(std::string_view id, nb_base::ByteView proof);
  // The whole item when the origin's matches hold the id; else the error reply to send.
  std::expected<ItemDto, Value> item_for_origin(std::string_view origin, std::string_view id);

 private:
  Value open_session(ConnState& state, const Value& frame);
  Value message(ConnState& state, const Value& frame);
  Value query(std::string_view origin);
  std::expected<ItemDto, Value> requested_item(std::string_view origin, const Value& request);
  Value fill(std::string_view origin, const Value& request);
  Value totp(std::string_view origin, const Value& request);

  Value handle_save(const std::string& origin, std::string username, SecretString password);
  Value handle_save_sign_in(const std::string& origin, SignIn sign_in);
  Value queue_save(PendingSave save);
  std::optional<ItemDto> existing_login(std::string_view origin, std::string_view username);
  BrowserSaveRequest save_request_of(const PendingSave& save);

  Value handle_passkey(std::string_view type, const std::string& origin, const Value& request);
  Value passkey_get(const std::string& origin, std::string rp_id, const Value& request);
  Value passkey_create(const std::string& origin, std::string rp_id, const Value& request);
  Value passkey_query(std::string rp_id, const Value& request);
  Value passkey_result(std::string_view origin, const Value& request);
  Value passkey_cancel(std::string_view origin, const Value& request);
  Value queue_passkey(PendingPasskey entry);
  CoreResult<std::vector<BrowserPasskeyChoice>> passkey_choices(
      const std::string& rp_id, const std::vector<nb_base::Bytes>& allowed);
  bool has_excluded(const std::string& rp_id, const std::vector<nb_base::Bytes>& excluded);
  // Completes the requests that came while the vault was locked; the passkey mutex is held.
  void refresh_locked_requests();
  void purge_passkeys(bool settled_too);

  bool older_than(BrokerClock::Instant t, std::chrono::seconds age) const;

  std::unique_ptr<PairingStore> pairings_;
  std::shared_ptr<VaultCore> core_;
  std::shared_ptr<Prompts> ui_;
  BrokerClock clock_;
  std::chrono::milliseconds pairing_pace_;

  struct PendingPairing {
    BrowserPairingRequest request;
    BrokerClock::Instant created;
    Key32 key;
  };
  std::mutex pairing_mutex_;
  std::optional<PendingPairing> pending_pairing_;
  std::optional<BrokerClock::Instant> last_prompt_;
  bool prompt_owed_ = false;

  std::mutex saves_mutex_;
  std::vector<PendingSave> saves_;

  std::mutex passkeys_mutex_;
  std::vector<PendingPasskey> passkeys_;
};

// scheme "://" host [":" port] of an http or https URL without user information; the port only
// when it is not the scheme's default.
std::optional<std::string> normalize_origin(std::string_view text);
// Whether a page of this (normalised) origin may speak for the relying party.
bool rp_id_allowed(std::string_view origin, std::string_view rp_id);
// A login's title for the origin: its host without leading "www." labels.
std::string save_title(std::string_view origin);
// "allowCredentials" / "excludeCredentials": absent or null is empty; at most 64 decodable texts.
std::optional<std::vector<nb_base::Bytes>> credential_list(const Value* member);
Value core_error_code(const CoreError& error);
Value passkey_error_code(const CoreError& error);

}  // namespace nb_bridge
