// Devices of one account against the loopback test sync server, each with its own store, signer
// and client, set up the way the vault core sets up a sync run; local edits made the way its
// item operations make them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "nb_base/hash.hpp"
#include "nb_crypto/aad.hpp"
#include "nb_engine/records.hpp"
#include "nb_engine/replay.hpp"
#include "nb_engine/sync_run.hpp"
#include "nb_store/memory_store.hpp"
#include "nb_sync/signing.hpp"
#include "run.hpp"
#include "sync_server.hpp"
#include "test_account.hpp"

namespace nb_engine::test {

class SyncedDevice {
 public:
  explicit SyncedDevice(
      nb_test::TestAccount& account,
      std::shared_ptr<nb_store::Store> store = std::make_shared<nb_store::MemoryStore>())
      : device_(account.device()), keyset_(account.keyset()), store_(std::move(store)) {}

  SyncContext context() const {
    SyncContext context{device_.client, store_, keyset_, id()};
    // A run's own threads, joined when the run lets go of its context, as a vault core's are
    // when it goes.
    context.environment = std::make_shared<nb_base::ThreadEnvironment>(2, clock);
    context.digests = digests_;
    return context;
  }
  SyncResult<SyncRunReport> sync() const { return nb_test::run(sync_vaults(context())); }

  Uuid id() const { return device_.signer->device_id(); }
  nb_store::Store& store() const { return *store_; }
  const std::shared_ptr<nb_store::Store>& store_ptr() const { return store_; }
  const nb_crypto::AccountKeyset& keyset() const { return *keyset_; }
  nb_sync::client::ApiClient& client() const { return *device_.client; }

  // A vault only this device knows, as the vault core makes its primary vault: a fresh key
  // sealed to the account, and sealed metadata.
  Uuid create_vault() {
    const Uuid vault_id = Uuid::v4();
    auto made = keyset_->new_vault_key(vault_id);
    EXPECT_TRUE(made.has_value());
    const std::string meta = R"({"name":"Primary"})";
    auto sealed_meta = made->key.seal(
        nb_base::as_bytes(meta),
        nb_crypto::Aad::build(nb_crypto::Aad::VaultMeta, keyset_->account_id(), vault_id));
    EXPECT_TRUE(sealed_meta.has_value());
    nb_store::VaultRow row;
    row.vault_id = vault_id;
    row.sealed_key = made->sealed;
    row.meta = *sealed_meta;
    EXPECT_TRUE(store_->put_vault(row));
    return vault_id;
  }

  SymKey key(const Uuid& vault_id) const {
    auto row = store_->vault(vault_id).value();
    EXPECT_TRUE(row.has_value());
    auto key = keyset_->open_vault_key(vault_id, row->sealed_key);
    EXPECT_TRUE(key.has_value());
    return std::move(*key);
  }

  // Saves the item with these members (a JSON object's text) over whatever it held, stamped
  // with the next sequence number, as a pending local change.
  void save(const Uuid& vault_id, const Uuid& item_id, std::string_view members,
            std::int64_t modified_at = 1000) {
    JsonValue plaintext = JsonValue::parse(members).value();
    plaintext.set("id", JsonValue::string(item_id.to_string()));
    plaintext.set("kind", JsonValue::string("login"));
    plaintext.set("created_at", JsonValue::integer(1));
    plaintext.set("modified_at", JsonValue::integer(modified_at));
    const SymKey vault_key = key(vault_id);
    const auto seq =
        next_local_version(*store_, keyset_->account_id(), vault_id, vault_key, item_id).value();
    stamp(plaintext, seq);
    auto record =
        seal_record(keyset_->account_id(), vault_id, vault_key, item_id, plaintext, id(), now())
            .value();
    ASSERT_TRUE(store_->put_pending(vault_id, record));
  }

  // Sets one member of the item's current plaintext (a JSON value's text), as an item edit does.
  void edit(const Uuid& vault_id, const Uuid& item_id, std::string_view name,
            std::string_view value, std::int64_t modified_at) {
    auto item = store_->get(vault_id, item_id).value();
    ASSERT_TRUE(item.has_value());
    const SymKey vault_key = key(vault_id);
    auto plaintext =
        open_sealed(keyset_->account_id(), vault_id, vault_key, item->current).value().value();
    plaintext.set(name, JsonValue::parse(value).value());
    plaintext.set("modified_at", JsonValue::integer(modified_at));
    stamp(plaintext,
          next_local_version(*store_, keyset_->account_id(), vault_id, vault_key, item_id).value());
    auto record =
        seal_record(keyset_->account_id(), vault_id, vault_key, item_id, plaintext, id(), now())
            .value();
    ASSERT_TRUE(store_->put_pending(vault_id, record));
  }

  // Deletes the item locally: a sealed tombstone, pending.
  void remove(const Uuid& vault_id, const Uuid& item_id) {
    const SymKey vault_key = key(vault_id);
    const auto seq =
        next_local_version(*store_, keyset_->account_id(), vault_id, vault_key, item_id).value();
    auto record =
        seal_tombstone(keyset_->account_id(), vault_id, vault_key, item_id, seq, id(), now())
            .value();
    ASSERT_TRUE(store_->put_pending(vault_id, record));
  }

  // The plaintext of a record of the vault as compact JSON with sorted members; "" without.
  std::string text_of(const Uuid& vault_id, const ItemRecord& record) const {
    auto v = open_sealed(keyset_->account_id(), vault_id, key(vault_id), record);
    EXPECT_TRUE(v.has_value()) << v.error().to_string();
    if (!v || !*v) return "";
    return std::string((*v)->to_json().view());
  }

  // Member `name` of the item's current plaintext, as compact JSON; "" when absent.
  std::string member(const Uuid& vault_id, const Uuid& item_id, std::string_view name) const {
    auto item = store_->get(vault_id, item_id).value();
    if (!item) return "";
    auto v = open_sealed(keyset_->account_id(), vault_id, key(vault_id), item->current).value();
    const JsonValue* m = v ? v->find(name) : nullptr;
    return m ? std::string(m->to_json().view()) : "";
  }

  // The live items' current plaintexts by id (deletions left out).
  std::map<Uuid, std::string> items(const Uuid& vault_id) const {
    std::map<Uuid, std::string> out;
    const auto listed = store_->list(vault_id).value();
    for (const auto& item : listed) {
      if (!item.current.deleted) out[item.current.item_id] = text_of(vault_id, item.current);
    }
    return out;
  }

  // The clock of this device's runs and writes; the system's when none.
  std::function<std::int64_t()> clock;

 private:
  std::int64_t now() const { return clock ? clock() : nb_sync::unix_now(); }

  nb_test::TestDevice device_;
  std::shared_ptr<const nb_crypto::AccountKeyset> keyset_;
  std::shared_ptr<nb_store::Store> store_;
  std::shared_ptr<ViewDigests> digests_ = make_view_digests();
};

// A fresh test server with one account and a first device of it.
struct ServerTest : ::testing::Test {
  nb_test::SyncServer server;
  nb_test::TestAccount account{server};
  SyncedDevice a{account};

  // Makes the server answer 404 for the vault's manifest from now on.
  void hide_manifest(const Uuid& vault_id) {
    nb_test::Hostile hostile;
    hostile.hide_manifest = true;
    server.set_hostile(vault_id, hostile);
  }
};

// The display text of a failed result, or "ok".
template <class T>
std::string text_of(const SyncResult<T>& result) {
  return result ? "ok" : result.error().to_string();
}

}  // namespace nb_engine::test
