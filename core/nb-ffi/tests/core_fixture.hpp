// What the core tests share: a vault on either store kind that cores can be opened on again, a
// prepared account (made once: key derivation is slow), a device signer and a failing store.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "core_impl.hpp"
#include "nb_base/hash.hpp"
#include "nb_store/memory_store.hpp"
#include "nb_store/sqlite_store.hpp"
#include "nb_test/ok.hpp"
#include "nb_test/temp_dir.hpp"
#include "state.hpp"

namespace nb_ffi::test {

using nb_base::Uuid;

inline SecretString secret(std::string_view text) {
  return SecretString(text);
}

using nb_test::ok;

template <class T>
CoreError err(CoreResult<T> r) {
  if (r) {
    ADD_FAILURE() << "expected an error";
    return CoreError::internal("no error");
  }
  return std::move(r.error());
}

// A memory store whose writes can be made to fail.
class FailingStore : public nb_store::MemoryStore {
 public:
  std::atomic<bool> fail_writes{false};
  std::atomic<int> puts_until_failure{-1};  // item writes that still succeed; -1: all
  nb_store::StoreResult<void> put_meta(std::string_view key,
                                       std::span<const std::uint8_t> value) override {
    if (fail_writes) return std::unexpected(nb_store::StoreError::io("disk full"));
    return MemoryStore::put_meta(key, value);
  }
  nb_store::StoreResult<void> delete_meta(std::string_view key) override {
    if (fail_writes) return std::unexpected(nb_store::StoreError::io("disk full"));
    return MemoryStore::delete_meta(key);
  }
  nb_store::StoreResult<void> put(const Uuid& vault, const nb_store::LocalItem& item) override {
    if (puts_until_failure == 0) fail_writes = true;
    if (puts_until_failure > 0) --puts_until_failure;
    if (fail_writes) return std::unexpected(nb_store::StoreError::io("disk full"));
    return MemoryStore::put(vault, item);
  }
  nb_store::StoreResult<void> put_vault(const nb_store::VaultRow& row) override {
    if (fail_writes) return std::unexpected(nb_store::StoreError::io("disk full"));
    return MemoryStore::put_vault(row);
  }
};

enum class Backing { memory, sqlite };

inline std::string backing_name(const testing::TestParamInfo<Backing>& info) {
  return info.param == Backing::memory ? "Memory" : "Sqlite";
}

// One vault: a memory store, or a SQLite file that every open() connects to afresh.
class Vault {
 public:
  explicit Vault(Backing backing) : backing_(backing) {
    if (backing == Backing::memory) memory_ = std::make_shared<nb_store::MemoryStore>();
  }
  std::string path() const { return (dir_ / "Vault" / "vault.sqlite").string(); }

  std::shared_ptr<CoreImpl> open(CoreImpl::Clock clock = {}) {
    if (memory_) return ok(CoreImpl::from_store(memory_, std::move(clock)));
    auto store = nb_store::SqliteStore::open(path());
    if (!store) throw std::runtime_error(store.error().text());
    return ok(CoreImpl::from_store(std::make_shared<nb_store::SqliteStore>(std::move(*store)),
                                   std::move(clock)));
  }

  // The store itself (for SQLite a connection of its own), to look at or change what is stored.
  nb_store::Store& store() {
    if (memory_) return *memory_;
    if (!sqlite_) {
      auto store = nb_store::SqliteStore::open(path());
      if (!store) throw std::runtime_error(store.error().text());
      sqlite_ = std::make_shared<nb_store::SqliteStore>(std::move(*store));
    }
    return *sqlite_;
  }

  std::optional<std::string> meta(std::string_view key) {
    auto value = store().get_meta(key);
    if (!value || !*value) return std::nullopt;
    return std::string((*value)->begin(), (*value)->end());
  }
  void set_meta(std::string_view key, std::string_view value) {
    ASSERT_TRUE(store().put_meta(key, nb_base::as_bytes(value)).has_value());
  }
  AccountRecord account() { return read_account(meta(kMetaAccount).value_or("")).value(); }
  void set_account(const AccountRecord& record) { set_meta(kMetaAccount, write_account(record)); }

 private:
  Backing backing_;
  nb_test::TempDir dir_;
  std::shared_ptr<nb_store::MemoryStore> memory_;
  std::shared_ptr<nb_store::SqliteStore> sqlite_;
};

// An account made once for the whole program, with local unlock enabled so that tests can
// unlock without deriving keys.
struct PreparedAccount {
  SecretString password{"correct horse battery"};
  SecretString secret_key;
  SecretBytes luk;
  AccountRecord record;
  std::vector<nb_store::VaultRow> vaults;

  static const PreparedAccount& get() {
    static const PreparedAccount prepared = [] {
      PreparedAccount p;
      auto store = std::make_shared<nb_store::MemoryStore>();
      auto core = ok(CoreImpl::from_store(store));
      p.secret_key = ok(core->create_account(p.password));
      p.luk = ok(core->enable_local_unlock());
      const auto bytes = store->get_meta(kMetaAccount).value().value();
      p.record = read_account({reinterpret_cast<const char*>(bytes.data()), bytes.size()}).value();
      p.vaults = store->vaults().value();
      return p;
    }();
    return prepared;
  }

  // Writes the account (optionally changed) and its vault into the vault's store.
  void seed(Vault& vault, const AccountRecord& changed) const {
    vault.set_account(changed);
    for (const auto& row : vaults)
      ASSERT_TRUE(vault.store().put_vault(row).has_value());
  }
  void seed(Vault& vault) const { seed(vault, record); }

  // A core on a vault of its own whose account has not adopted its primary vault yet.
  std::shared_ptr<CoreImpl> unadopted(Vault& vault) const {
    AccountRecord changed = record;
    changed.primary_vault = Uuid::nil();
    vault.set_account(changed);
    return unlocked(vault);
  }

  // A core on the seeded vault, unlocked by the local unlock key.
  std::shared_ptr<CoreImpl> unlocked(Vault& vault) const {
    auto core = vault.open();
    ok(core->unlock_with_local_key(luk));
    return core;
  }
};

// A device signer whose id and answers tests control.
class FakeSigner : public DeviceSigner {
 public:
  std::string id = Uuid::v4().to_string();
  std::vector<std::uint8_t> key = std::vector<std::uint8_t>(65, 0x04);
  bool reset_keeps_id = false;
  std::optional<CoreError> reset_error;
  bool reset_throws = false;
  std::optional<CoreError> sign_error;

  std::string device_id() override { return id; }
  std::vector<std::uint8_t> public_key() override { return key; }
  std::expected<std::vector<std::uint8_t>, CoreError> sign(std::span<const std::uint8_t>) override {
    if (sign_error) return std::unexpected(*sign_error);
    return std::vector<std::uint8_t>(64, 7);
  }
  std::expected<void, CoreError> reset() override {
    if (reset_throws) throw std::runtime_error("keychain locked");
    if (reset_error) return std::unexpected(*reset_error);
    if (!reset_keeps_id) id = Uuid::v4().to_string();
    return {};
  }
};

// A test on both store kinds with the prepared account unlocked and a clock the test sets.
class UnlockedTest : public testing::TestWithParam<Backing> {
 protected:
  void SetUp() override {
    prepared.seed(vault);
    core = vault.open([this] { return clock; });
    ok(core->unlock_with_local_key(prepared.luk));
  }
  const Uuid& primary() const { return prepared.record.primary_vault; }
  std::optional<nb_store::LocalItem> row(const std::string& id) {
    return vault.store().get(primary(), Uuid::parse(id).value()).value();
  }
  // The stored item as its plaintext.
  nb_model::Item stored_item(const std::string& id) {
    const auto snapshot = ok(core->unlocked_snapshot());
    return core->open_item(snapshot, *snapshot.vault_key, row(id).value().current).value().value();
  }

  Vault vault{GetParam()};
  const PreparedAccount& prepared = PreparedAccount::get();
  std::int64_t clock = 1'700'000'000;
  std::shared_ptr<CoreImpl> core;
};

}  // namespace nb_ffi::test
