// Construction, the state load and the internal methods the operations share.
#include "core_impl.hpp"

#include <stdexcept>

#include "listing.hpp"
#include "nb_base/hash.hpp"
#include "nb_base/unicode.hpp"
#include "nb_crypto/aad.hpp"
#include "nb_store/memory_store.hpp"
#include "nb_store/sqlite_store.hpp"
#include "nb_sync/signing.hpp"
#include "nb_sync/transport.hpp"
#include "state.hpp"

namespace nb_ffi {
namespace {

// A view, not a copy: the bytes must outlive the text.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The compact metadata of a vault this device creates.
constexpr std::string_view kPrimaryVaultMeta = R"({"name":"Personal"})";

// Reads shared state without locking, so the caller must hold the state lock. Without a signer the
// id is nil.
nb_base::Uuid installed_device(const CoreState& state) {
  return state.signer ? state.signer->adapter->device_id() : nb_base::Uuid::nil();
}

}  // namespace

// Constructor and destructor are defined here because state.hpp only declares ListingCache, and
// the unique_ptr needs the whole type to create and delete it.
CoreImpl::Inner::Inner() : listing(std::make_unique<ListingCache>()) {}
CoreImpl::Inner::~Inner() = default;

namespace {

// Two threads: a key derivation and a sync step, or a login and a delete-account check, at
// once; more would only add 64 MiB for each derivation.
constexpr std::size_t kWorkerThreads = 2;

}  // namespace

CoreImpl::CoreImpl(std::shared_ptr<nb_store::Store> store, Clock clock,
                   std::shared_ptr<nb_base::Environment> environment)
    : store_(std::move(store)),
      inner_(std::make_unique<Inner>()),
      environment_(std::move(environment)) {
  // The libraries the work uses are set up before the threads start (one hash starts OpenSSL),
  // so that a core that lives until the program ends joins them before their teardown.
  static const bool libraries_ready = (nb_base::sha256({}), true);
  (void)libraries_ready;
  // An environment passed in is used as it is, and `clock` is then ignored; the clock matters only
  // for the one made here.
  if (!environment_)
    environment_ = std::make_shared<nb_base::ThreadEnvironment>(kWorkerThreads, std::move(clock));
}

VaultCore::~VaultCore() = default;
CoreImpl::~CoreImpl() = default;

CoreResult<std::shared_ptr<VaultCore>> VaultCore::open(std::string_view path) {
  return CoreImpl::open(path);
}

std::shared_ptr<VaultCore> VaultCore::new_in_memory() {
  return CoreImpl::new_in_memory();
}

CoreResult<std::shared_ptr<VaultCore>> VaultCore::from_store(std::shared_ptr<nb_store::Store> store,
                                                             Clock clock) {
  return CoreImpl::from_store(std::move(store), std::move(clock));
}

CoreResult<std::shared_ptr<CoreImpl>> CoreImpl::open(std::string_view path) {
  auto store = nb_store::SqliteStore::open(std::filesystem::path(std::string(path)));
  if (!store) return std::unexpected(CoreError::from(store.error()));
  return from_store(std::make_shared<nb_store::SqliteStore>(std::move(*store)));
}

std::shared_ptr<CoreImpl> CoreImpl::new_in_memory(
    std::shared_ptr<nb_base::Environment> environment) {
  auto core = from_store(std::make_shared<nb_store::MemoryStore>(), {}, std::move(environment));
  // This function has no error to return. An empty store has no account record that could be
  // damaged, so getting here would be a programming error.
  if (!core) throw std::logic_error("memory store never fails");
  return std::move(*core);
}

// Loads the records before the core exists, so a failed read leaves no half-made core. Nothing is
// unlocked here: a stored account starts out locked.
CoreResult<std::shared_ptr<CoreImpl>> CoreImpl::from_store(
    std::shared_ptr<nb_store::Store> store, Clock clock,
    std::shared_ptr<nb_base::Environment> environment) {
  std::optional<AccountRecord> account;
  auto stored_account = store->get_meta(kMetaAccount);
  if (!stored_account) return std::unexpected(CoreError::from(stored_account.error()));
  if (*stored_account) {
    // A damaged account record must not read as "no account": that would invite a second one.
    auto record = read_account(as_text(**stored_account));
    if (!record) return std::unexpected(CoreError::from(record.error()));
    account = std::move(*record);
  }
  std::optional<ServerRecord> server;
  auto stored_server = store->get_meta(kMetaServer);
  if (!stored_server) return std::unexpected(CoreError::from(stored_server.error()));
  if (*stored_server) {
    // Unlike the account, an unreadable server record is passed over: the core opens as if no
    // server were set, and api() answers NotConfigured.
    if (auto record = read_server(as_text(**stored_server))) server = std::move(*record);
  }
  auto core =
      std::make_shared<CoreImpl>(std::move(store), std::move(clock), std::move(environment));
  // No lock is needed yet, as no other thread can know of this core.
  core->inner().state.account = std::move(account);
  core->inner().state.server = std::move(server);
  return core;
}

SyncPermit& CoreImpl::sync_permit() const {
  return inner_->permit;
}

std::int64_t CoreImpl::now() const {
  return environment_->now();
}

// The lock lasts as long as the returned value. The mutex is not recursive, so calling
// unlocked_snapshot, api or device_id while holding it would deadlock.
StateLock CoreImpl::lock_inner() const {
  return StateLock{std::unique_lock(inner_->state_mutex), inner_->state};
}

// Writes to the store only and takes no lock, so it can be called with the state lock held;
// updating the record in memory is left to the caller.
CoreResult<void> CoreImpl::save_account(const AccountRecord& record) const {
  const std::string json = write_account(record);
  if (auto r = store_->put_meta(kMetaAccount, nb_base::as_bytes(json)); !r)
    return std::unexpected(CoreError::from(r.error()));
  return {};
}

// A missing account is reported before a locked vault. The snapshot shares the keys, so they stay
// alive for a running operation even if the vault is locked meanwhile.
CoreResult<Snapshot> CoreImpl::unlocked_snapshot() const {
  auto guard = lock_inner();
  if (!guard->account) return std::unexpected(CoreError::NoAccount{});
  if (!guard->unlocked) return std::unexpected(CoreError::Locked{});
  const auto& keys = *guard->unlocked;
  return Snapshot{*guard->account, keys.keyset, keys.vault_key, keys.login_secret,
                  installed_device(guard.state)};
}

CoreResult<nb_crypto::SymKey> CoreImpl::open_vault_key(const nb_crypto::AccountKeyset& keyset,
                                                       const nb_base::Uuid& vault_id) const {
  // For a nil id the store is not asked; the other overload returns before it looks at the empty
  // row passed here.
  return open_vault_key(keyset, vault_id,
                        vault_id.is_nil()
                            ? nb_store::StoreResult<std::optional<nb_store::VaultRow>>{}
                            : store_->vault(vault_id));
}

CoreResult<nb_crypto::SymKey> CoreImpl::open_vault_key(
    const nb_crypto::AccountKeyset& keyset, const nb_base::Uuid& vault_id,
    const nb_store::StoreResult<std::optional<nb_store::VaultRow>>& row) const {
  if (vault_id.is_nil()) {
    const std::array<std::uint8_t, 32> zeros{};
    return nb_crypto::SymKey(zeros, nb_base::Uuid::nil());
  }
  if (!row) return std::unexpected(CoreError::from(row.error()));
  // The read worked but found no such vault, which is a different case from the store error above.
  if (!*row) return std::unexpected(CoreError::internal("primary vault missing"));
  auto key = keyset.open_vault_key(vault_id, (*row)->sealed_key);
  if (!key) return std::unexpected(CoreError::from(key.error()));
  return std::move(*key);
}

// Both the sealed key and the metadata are ready before the single put_vault, so a failure in
// sealing stores nothing. The open key goes back to the caller; the row holds only its sealed
// form.
CoreResult<nb_crypto::SymKey> CoreImpl::create_primary_vault(const nb_crypto::AccountKeyset& keyset,
                                                             const nb_base::Uuid& vault_id) const {
  auto fresh = keyset.new_vault_key(vault_id);
  if (!fresh) return std::unexpected(CoreError::from(fresh.error()));
  // The account and vault ids are bound in as associated data, so metadata moved to another
  // vault's row would not open.
  auto meta = fresh->key.seal(
      nb_base::as_bytes(kPrimaryVaultMeta),
      nb_crypto::Aad::build(nb_crypto::Aad::VaultMeta, keyset.account_id(), vault_id));
  if (!meta) return std::unexpected(CoreError::from(meta.error()));
  nb_store::VaultRow row;
  row.vault_id = vault_id;
  row.sealed_key = std::move(fresh->sealed);
  row.meta = std::move(*meta);
  if (auto r = store_->put_vault(row); !r) return std::unexpected(CoreError::from(r.error()));
  return std::move(fresh->key);
}

// Does two things after a sync: stores the client's current session token, then gives the account
// a primary vault if it has none. Later calls normally end after the first.
CoreResult<void> CoreImpl::after_sync() {
  std::optional<nb_base::SecretString> session;
  {
    // The token is copied under the lock and written after its release.
    auto guard = lock_inner();
    if (guard->client) session = guard->client->session();
  }
  if (session) {
    if (auto r = store_->put_meta(kMetaSession, session->bytes()); !r)
      return std::unexpected(CoreError::from(r.error()));
  }
  // The state may have changed since the first lock, so it is checked anew. This lock is held to
  // the end, store calls included, so that two callers cannot each choose a vault.
  auto guard = lock_inner();
  if (!guard->account || !guard->account->primary_vault.is_nil()) return {};
  if (!guard->unlocked) return std::unexpected(CoreError::Locked{});
  const auto& keyset = *guard->unlocked->keyset;

  auto rows = store_->vaults();
  if (!rows) return std::unexpected(CoreError::from(rows.error()));
  nb_base::Uuid chosen;
  // A vault that the sync brought in is preferred; a new one is made only when the store has none.
  if (!rows->empty()) {
    chosen = rows->front().vault_id;
  } else {
    chosen = nb_base::Uuid::v4();
    if (auto made = create_primary_vault(keyset, chosen); !made)
      return std::unexpected(std::move(made.error()));
  }
  // A vault just made is also read back from the store, so both branches prove that the stored key
  // opens.
  auto key = open_vault_key(keyset, chosen);
  if (!key) return std::unexpected(std::move(key.error()));
  AccountRecord record = *guard->account;
  record.primary_vault = chosen;
  // Saved before the state changes: if this fails, memory still has no primary vault and the next
  // call tries again, finding any vault made above already in the store.
  if (auto r = save_account(record); !r) return r;
  guard->account = std::move(record);
  guard->unlocked->vault_key = std::make_shared<const nb_crypto::SymKey>(std::move(*key));
  return {};
}

// The store is wiped first, so a failed wipe leaves the state in memory as it was.
CoreResult<void> CoreImpl::forget_local() {
  if (auto r = store_->wipe(); !r) return std::unexpected(CoreError::from(r.error()));
  // Declared outside the block so that the old keys and client are destroyed after the lock is
  // released.
  CoreState dropped;
  {
    auto guard = lock_inner();
    // The installed signer belongs to the device, not the account, so it is carried over into the
    // fresh state.
    auto signer = std::move(guard->signer);
    dropped = std::exchange(guard.state, CoreState{});
    guard->signer = std::move(signer);
  }
  inner_->listing->clear();
  return {};
}

// Builds the client on first use and returns the same one afterwards. The lock is held throughout,
// so two callers cannot build two.
CoreResult<std::shared_ptr<nb_sync::client::ApiClient>> CoreImpl::api() {
  auto guard = lock_inner();
  if (guard->client) return guard->client;
  if (!guard->server || !guard->signer) return std::unexpected(CoreError::NotConfigured{});
  nb_sync::transport::TransportConfig config{guard->server->url, guard->server->pins, {}};
  auto client = nb_sync::client::ApiClient::create(config, guard->signer->adapter);
  if (!client) return std::unexpected(CoreError::from(client.error()));
  auto stored = store_->get_meta(kMetaSession);
  if (!stored) return std::unexpected(CoreError::from(stored.error()));
  if (*stored) {
    // A token the client refuses leaves it without a session: the next request then asks for a
    // new login instead of failing here.
    (void)(*client)->set_session(nb_base::utf8_lossy<nb_base::SecretString>(as_text(**stored)));
  }
  // Kept only once every step has succeeded; after a failure the next call starts over.
  guard->client = *client;
  return std::move(*client);
}

nb_base::Uuid CoreImpl::device_id() const {
  // The temporary lock lives until the end of the full expression, so the id is read while it is
  // held.
  return installed_device(lock_inner().state);
}

std::string device_key_fingerprint(std::span<const std::uint8_t> public_key) {
  const auto digest = nb_base::sha256(public_key);
  // The first 16 of the 32 digest bytes give 32 hex characters.
  return nb_base::hex_encode(std::span<const std::uint8_t>(digest).first(16));
}

}  // namespace nb_ffi
