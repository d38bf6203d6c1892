// A vault with its keys and a store, and records sealed in it, shared by the engine's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "nb_crypto/item.hpp"
#include "nb_engine/context.hpp"
#include "nb_engine/records.hpp"
#include "nb_engine/value.hpp"
#include "nb_store/memory_store.hpp"
#include "nb_sync/signing.hpp"

namespace nb_engine::test {

inline JsonValue parsed(std::string_view text) {
  auto v = JsonValue::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(JsonValue());
}

struct Vault {
  Vault() = default;
  explicit Vault(std::shared_ptr<nb_store::Store> s) : store(std::move(s)) {
    context.store = store;
  }

  Uuid account_id = Uuid::v4();
  Uuid vault_id = Uuid::v4();
  Uuid device_id = Uuid::v4();
  SymKey key = SymKey::generate();
  std::shared_ptr<nb_store::Store> store = std::make_shared<nb_store::MemoryStore>();
  SyncContext context{nullptr, store,
                      std::make_shared<const nb_crypto::AccountKeyset>(
                          nb_crypto::AccountKeyset::generate(account_id)),
                      device_id};

  // A live record of the item with that plaintext at that revision.
  ItemRecord sealed(const Uuid& item_id, std::string_view plaintext, std::uint64_t revision) {
    auto r = seal_record(account_id, vault_id, key, item_id, parsed(plaintext), device_id,
                         nb_sync::unix_now());
    EXPECT_TRUE(r.has_value());
    r->revision = revision;
    return *r;
  }
  // A record whose plaintext is the exact bytes given (which need not be JSON).
  ItemRecord sealed_bytes(const Uuid& item_id, std::string_view bytes, std::uint64_t revision) {
    auto s =
        nb_crypto::seal_item(account_id, vault_id, item_id, key,
                             {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    EXPECT_TRUE(s.has_value());
    ItemRecord r;
    r.item_id = item_id;
    r.revision = revision;
    r.wrapped_item_key = s->wrapped_item_key;
    r.payload = s->payload;
    return r;
  }
  ItemRecord tomb(const Uuid& item_id, std::uint64_t seq, std::uint64_t revision) {
    auto r =
        seal_tombstone(account_id, vault_id, key, item_id, seq, device_id, nb_sync::unix_now());
    EXPECT_TRUE(r.has_value());
    r->revision = revision;
    return *r;
  }
  // The plaintext of a record as compact JSON with sorted members ("" when it has none).
  std::string text_of(const ItemRecord& record) {
    auto v = open_sealed(account_id, vault_id, key, record);
    EXPECT_TRUE(v.has_value()) << v.error().to_string();
    if (!v || !*v) return "";
    return std::string((*v)->to_json().view());
  }
  nb_store::LocalItem stored(const Uuid& item_id) {
    auto item = store->get(vault_id, item_id);
    EXPECT_TRUE(item.has_value() && item->has_value());
    return item.value_or(std::nullopt).value_or(nb_store::LocalItem{});
  }
};

}  // namespace nb_engine::test
