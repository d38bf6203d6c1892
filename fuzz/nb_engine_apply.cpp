// Hostile pulled records against a local item. The first byte picks the local copy; then each
// group of four bytes builds one pulled record from a pool of sealed ones (live versions old and
// new, tombstones of this and another item, plaintexts that are not JSON or not objects, records
// of another vault) and mangles it (flags, missing envelopes, swapped envelopes, another item id,
// a flipped ciphertext bit, a revision). Whatever apply_remote refuses must leave the store as
// it was; anything else may happen, but never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "nb_crypto/item.hpp"
#include "nb_engine/context.hpp"
#include "nb_engine/records.hpp"
#include "nb_store/memory_store.hpp"

namespace {

using namespace nb_engine;

Uuid fixed(std::uint8_t b) {
  Uuid u;
  u.bytes.fill(b);
  return u;
}

struct World {
  Uuid vault = fixed(2), item = fixed(3), other_item = fixed(4), device = fixed(5);
  SymKey key = SymKey(std::array<std::uint8_t, 32>{1, 2, 3}, fixed(6));
  std::shared_ptr<const nb_crypto::AccountKeyset> keyset =
      std::make_shared<const nb_crypto::AccountKeyset>(
          nb_crypto::AccountKeyset::generate(fixed(1)));
  std::vector<ItemRecord> pool;

  ItemRecord seal(const Uuid& vault_id, const Uuid& sealed_for, std::string_view plaintext) {
    auto value = JsonValue::parse(plaintext);
    if (!value) std::abort();
    auto r =
        seal_record(keyset->account_id(), vault_id, key, sealed_for, *value, device, 1'700'000'000);
    if (!r) std::abort();
    r->item_id = item;
    return *r;
  }

  World() {
    const std::string id = item.to_string();
    for (std::string_view p : {
             R"({"seq":1,"title":"a","modified_at":10})",
             R"({"seq":2,"title":"b","notes":"n","modified_at":20})",
             R"({"seq":2,"title":"c","modified_at":20})",
             R"({"seq":5,"title":"d","modified_at":5,"tags":["x"]})",
             R"({"seq":18446744073709551615,"title":"e"})",
             R"({"title":"no seq"})",
             R"([1,2,3])",
             R"("text")",
             R"({"seq":3,"deleted":true,"title":"says deleted"})",
         }) {
      pool.push_back(seal(vault, item, p));
    }
    for (int seq : {0, 3, 6}) {
      auto r = seal(vault, item,
                    R"({"deleted":true,"id":")" + id + R"(","seq":)" + std::to_string(seq) + "}");
      r.deleted = true;
      pool.push_back(r);
    }
    auto foreign =
        seal(vault, item, R"({"deleted":true,"id":")" + other_item.to_string() + R"(","seq":9})");
    foreign.deleted = true;
    pool.push_back(foreign);
    pool.push_back(seal(vault, other_item, R"({"seq":9,"title":"moved"})"));
    pool.push_back(seal(fixed(9), item, R"({"seq":9,"title":"other vault"})"));
    // Bytes that are no JSON.
    auto raw = nb_crypto::seal_item(keyset->account_id(), vault, item, key,
                                    std::vector<std::uint8_t>{'{', '"', 's'});
    if (!raw) std::abort();
    pool.push_back(ItemRecord{item, 0, false, raw->wrapped_item_key, raw->payload, device, ""});
  }
};

World& world() {
  static World w;
  return w;
}

void seed_local(World& w, nb_store::Store& store, std::uint8_t choice) {
  const auto& p = w.pool;
  using nb_store::ItemState;
  auto at = [](ItemRecord r, std::uint64_t revision) {
    r.revision = revision;
    return r;
  };
  ItemRecord legacy;
  legacy.item_id = w.item;
  legacy.deleted = true;
  switch (choice % 7) {
    case 0:
      return;  // the device does not have the item
    case 1:
      (void)store.put_clean(w.vault, at(p[0], 4));
      return;
    case 2:
      (void)store.put(w.vault, {at(p[1], 4), at(p[0], 4), ItemState::Pending});
      return;
    case 3:
      (void)store.put(w.vault, {at(p[9], 4), at(p[0], 4), ItemState::Pending});
      return;
    case 4:
      (void)store.put(w.vault, {legacy, at(p[0], 4), ItemState::Pending});
      return;
    case 5:
      (void)store.put(w.vault, {at(p[3], 0), std::nullopt, ItemState::Pending});
      return;
    default:
      (void)store.put(w.vault, {at(p[2], 6), at(p[10], 6), ItemState::Pending});
      return;
  }
}

ItemRecord mangle(World& w, const std::uint8_t* op) {
  ItemRecord r = w.pool[op[0] % w.pool.size()];
  const std::uint8_t how = op[1];
  r.revision = op[2];
  if (how & 0x01) r.deleted = !r.deleted;
  if (how & 0x02) r.payload.reset();
  if (how & 0x04) r.wrapped_item_key.reset();
  if (how & 0x08) r.payload = w.pool[op[3] % w.pool.size()].payload;
  if (how & 0x10) r.item_id = w.other_item;
  if ((how & 0x20) && r.payload && !r.payload->ct.empty()) {
    r.payload->ct[op[3] % r.payload->ct.size()] ^= 0x01;
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  World& w = world();
  auto store = std::make_shared<nb_store::MemoryStore>();
  seed_local(w, *store, data[0]);
  const SyncContext context{nullptr, store, w.keyset, w.device};
  SyncRunReport report;
  for (std::size_t at = 1; at + 4 <= size && at < 1 + 4 * 16; at += 4) {
    const ItemRecord pulled = mangle(w, data + at);
    const auto before = store->list(w.vault);
    const auto history = store->history(w.vault, pulled.item_id);
    const auto result = context.apply_remote(w.vault, w.key, pulled, report);
    if (!result && result.error().is<SyncError::IntegrityAlarm>()) {
      if (store->list(w.vault) != before) std::abort();
      if (store->history(w.vault, pulled.item_id) != history) std::abort();
    }
  }
  return 0;
}
