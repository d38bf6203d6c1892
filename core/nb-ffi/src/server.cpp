// Server configuration, the device identity and setup codes of the local account.
#include "nb_base/hash.hpp"
#include "nb_base/unicode.hpp"
#include "nb_sync/transport.hpp"
#include "scalars.hpp"
#include "state.hpp"

namespace nb_ffi {
namespace {

// Holds the server's address with its pins and the installed device signer, and derives
// fingerprints, the enrolment record and setup codes from them and the account. The shared state
// sits behind the inner lock, which is held for copying or swapping and not while the store or the
// signer is called. A change of server or signer also takes the API client out of the state, so
// that no later request uses one made for the old settings. The server record is written to the
// store as well.
CoreResult<nb_base::Uuid> parse_device_id(const std::string& text) {
  auto id = nb_base::Uuid::parse(text);
  if (!id) return std::unexpected(CoreError::invalid("device id must be a UUID"));
  return *id;
}

}  // namespace

// Checks, then the store, then memory: bad input or a failed write leaves the running
// configuration as it was.
CoreResult<void> CoreImpl::configure_server(std::string url, std::vector<std::string> spki_pins) {
  // The normalised form serves only as a test; the address is kept and later returned as the
  // caller wrote it. The pins are tried in the same way, by building a TLS configuration that is
  // then discarded.
  if (auto normal = nb_sync::transport::normalize_base_url(url); !normal)
    return std::unexpected(CoreError::from(normal.error()));
  if (auto tls = nb_sync::transport::tls_config(spki_pins, {}); !tls)
    return std::unexpected(CoreError::from(tls.error()));
  ServerRecord record{std::move(url), std::move(spki_pins)};
  const std::string json = write_server(record);
  if (auto r = store_->put_meta(kMetaServer, nb_base::as_bytes(json)); !r)
    return std::unexpected(CoreError::from(r.error()));
  // Declared before the guard, so it is destroyed after it: the old client goes once the lock is
  // released.
  std::shared_ptr<nb_sync::client::ApiClient> dropped;
  auto guard = lock_inner();
  guard->server = std::move(record);
  dropped = std::move(guard->client);
  return {};
}

std::optional<std::string> CoreImpl::server_url() const {
  auto guard = lock_inner();
  if (!guard->server) return std::nullopt;
  return guard->server->url;
}

// An empty list can mean either that no server is configured or that it has no pins.
std::vector<std::string> CoreImpl::server_pins() const {
  auto guard = lock_inner();
  if (!guard->server) return {};
  return guard->server->pins;
}

CoreResult<void> CoreImpl::set_device_signer(std::shared_ptr<DeviceSigner> signer,
                                             std::string device_name, PlatformDto platform) {
  // The signer is asked for its id before the lock is taken, and an id that is no UUID leaves the
  // installed signer in place.
  auto id = parse_device_id(signer->device_id());
  if (!id) return std::unexpected(std::move(id.error()));
  auto adapter = std::make_shared<SignerAdapter>(std::move(signer), *id);
  std::shared_ptr<nb_sync::client::ApiClient> dropped;
  auto guard = lock_inner();
  guard->signer = InstalledSigner{std::move(device_name), std::move(adapter), platform};
  dropped = std::move(guard->client);
  return {};
}

CoreResult<void> CoreImpl::reset_device_identity() {
  std::optional<InstalledSigner> installed;
  {
    // Copied out so that the calls to the signer below run without the lock.
    auto guard = lock_inner();
    if (!guard->signer) return std::unexpected(CoreError::NotConfigured{});
    installed = guard->signer;
  }
  const auto& signer = installed->adapter->signer();
  if (auto r = call_reset(*signer); !r) return r;
  // The id is read again after the reset and must differ from the old one. Until this check has
  // passed, nothing in the core has changed.
  auto id = parse_device_id(signer->device_id());
  if (!id) return std::unexpected(std::move(id.error()));
  if (*id == installed->adapter->device_id())
    return std::unexpected(CoreError::internal("the device id did not change on reset"));
  // The application holds the new key from here on: requests signed with it under the old id
  // would all fail, so the new identity goes in even when forgetting the session fails.
  auto deleted = store_->delete_meta(kMetaSession);
  std::shared_ptr<nb_sync::client::ApiClient> dropped;
  {
    auto guard = lock_inner();
    guard->signer = InstalledSigner{
        installed->device_name, std::make_shared<SignerAdapter>(signer, *id), installed->platform};
    dropped = std::move(guard->client);
    // Forgets the login secret but not the vault keys: the vault stays unlocked, while
    // register_account answers NotAuthenticated until a sign-in brings a new secret.
    if (guard->unlocked) guard->unlocked->login_secret.reset();
  }
  if (!deleted) return std::unexpected(CoreError::from(deleted.error()));
  return {};
}

CoreResult<std::string> CoreImpl::device_key_fingerprint() const {
  auto guard = lock_inner();
  if (!guard->signer) return std::unexpected(CoreError::NotConfigured{});
  // The qualified name is needed: inside this class the plain one would find this method and not
  // the free function.
  return nb_ffi::device_key_fingerprint(guard->signer->adapter->public_key());
}

CoreResult<std::string> CoreImpl::account_fingerprint() const {
  auto snapshot = unlocked_snapshot();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return nb_base::hex_encode(snapshot->keyset->signing_public());
}

// Needs just the account record, so unlike account_fingerprint it does not ask for an unlocked
// vault.
CoreResult<std::string> CoreImpl::account_id() const {
  auto guard = lock_inner();
  if (!guard->account) return std::unexpected(CoreError::NoAccount{});
  return guard->account->account_id.to_string();
}

CoreResult<nb_proto::DeviceEnroll> CoreImpl::enroll() const {
  auto guard = lock_inner();
  if (!guard->signer) return std::unexpected(CoreError::NotConfigured{});
  const auto& s = *guard->signer;
  // Both enumerations list the platforms in the same order.
  const auto platform = static_cast<nb_proto::Platform>(static_cast<int>(s.platform) - 1);
  // The name is cut by code points and not by bytes, so one of 70 is sent as its first 64 and no
  // character is split.
  return nb_proto::DeviceEnroll{s.adapter->device_id(),
                                std::string(first_scalars(s.device_name, 64)), platform,
                                s.adapter->public_key()};
}

CoreResult<nb_sync::onboarding::SetupPayload> CoreImpl::setup_payload(
    std::optional<SecretString> ticket) const {
  auto snapshot = unlocked_snapshot();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  std::optional<ServerRecord> server;
  {
    auto guard = lock_inner();
    server = guard->server;
  }
  if (!server) return std::unexpected(CoreError::NotConfigured{});
  // Opened with the account's keyset, hence the unlocked snapshot above. It fails where no sealed
  // copy was stored yet; keep_signed_in adds one at sign-in.
  auto secret_key = open_secret_key_copy(
      snapshot->account, *snapshot->keyset,
      "unlock with the master password and Secret Key once to enable setup codes");
  if (!secret_key) return std::unexpected(std::move(secret_key.error()));
  return nb_sync::onboarding::SetupPayload{std::move(server->url), std::move(server->pins),
                                           snapshot->account.account_id, secret_key->to_display(),
                                           std::move(ticket)};
}

CoreResult<SecretString> CoreImpl::setup_payload_for_kit() const {
  auto payload = setup_payload(std::nullopt);
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto code = payload->encode();
  if (!code) return std::unexpected(CoreError::from(code.error()));
  return std::move(*code);
}

// The pending join is moved out under its own mutex and destroyed after the mutex is released,
// since it was declared first. With no join pending this does nothing.
void CoreImpl::join_cancel() {
  std::unique_ptr<PendingJoin> dropped;
  std::lock_guard lock(inner_->join_mutex);
  dropped = std::move(inner_->pending_join);
}

}  // namespace nb_ffi
