// Small records and stores shared by the store tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nb_store/memory_store.hpp"
#include "nb_store/sqlite_store.hpp"
#include "nb_test/temp_dir.hpp"

namespace nb_store::test {

// The last byte keeps kinds of id apart: record(1, 1) has item id (1, 1) and vault_row(1) has
// vault id (1, 2), so equal first bytes do not collide.
inline Uuid id(std::uint8_t first, std::uint8_t last = 0) {
  Uuid u;
  u.bytes[0] = first;
  u.bytes[15] = last;
  return u;
}

// Every item of the vault read with list_part, `most` a part, sorted by id, and the number of
// parts; `between` runs after the first part.
inline std::pair<std::vector<LocalItem>, std::size_t> in_parts(
    Store& store, const Uuid& vault_id, std::size_t most,
    const std::function<void()>& between = [] {}) {
  std::vector<LocalItem> got;
  std::size_t parts = 0;
  // An empty vault still counts as one part, since the loop ends only once a part comes back
  // without `next`.
  for (std::optional<std::uint64_t> from = 0; from; ++parts) {
    std::vector<std::optional<LocalItem>> part(most);
    auto listed = store.list_part(vault_id, *from, most, [&](std::size_t i, LocalItem&& item) {
      // ASSERT_LT returns from the lambda alone, so an index out of range is reported and never
      // written.
      ASSERT_LT(i, most);
      EXPECT_FALSE(part[i].has_value());
      part[i] = std::move(item);
    });
    EXPECT_TRUE(listed.has_value());
    if (!listed) break;
    EXPECT_LE(listed->count, most);
    // value() throws if the store counted an item it never handed to the callback.
    for (std::size_t i = 0; i < listed->count; ++i)
      got.push_back(part[i].value());
    from = listed->next;
    // `parts` is still 0 here because the increment runs after the body.
    if (parts == 0) between();
  }
  std::sort(got.begin(), got.end(), [](const LocalItem& a, const LocalItem& b) {
    return a.current.item_id < b.current.item_id;
  });
  return {std::move(got), parts};
}

// The xor makes the ciphertext bytes differ from the nonce bytes: tag 1 fills `n` with 0x01 and
// `ct` with 0x5b.
inline Envelope envelope(std::uint8_t tag, std::size_t ct_size = 20) {
  Envelope e;
  e.alg = nb_proto::Alg::Xc20p;
  e.kid = id(0xee, tag);
  e.n.assign(24, tag);
  e.ct.assign(ct_size, static_cast<std::uint8_t>(tag ^ 0x5a));
  return e;
}

// The same arguments give an equal record, so tests can rebuild the expected value; a tombstone
// carries neither key nor payload.
inline ItemRecord record(std::uint8_t item, std::uint64_t revision, bool tombstone = false) {
  ItemRecord r;
  r.item_id = id(item, 1);
  r.revision = revision;
  r.deleted = tombstone;
  if (!tombstone) {
    r.wrapped_item_key = envelope(item);
    r.payload = envelope(static_cast<std::uint8_t>(item + 1), 64);
  }
  r.updated_by = id(0xd0, 7);
  // The modulo keeps the seconds to one digit: revision 12 ends in ":02Z", as revision 2 does.
  r.updated_at = "2026-12-21T14:00:0" + std::to_string(revision % 10) + "Z";
  return r;
}

inline VaultRow vault_row(std::uint8_t vault) {
  VaultRow v;
  v.vault_id = id(vault, 2);
  v.sealed_key = envelope(vault);
  v.meta = envelope(static_cast<std::uint8_t>(vault + 1));
  v.cursor = 3;
  v.manifest_version = 4;
  v.manifest_hash.emplace();
  v.manifest_hash->fill(vault);
  v.integrity_alarm = false;
  return v;
}

inline HistoryEntry entry(std::uint64_t revision) {
  return {revision, envelope(static_cast<std::uint8_t>(revision)),
          envelope(static_cast<std::uint8_t>(revision + 100)),
          1700000000 + static_cast<int>(revision)};
}

using nb_test::TempDir;

// ADD_FAILURE does not stop the test, but value() then throws on the failed open.
inline SqliteStore open_sqlite(const std::filesystem::path& file) {
  auto s = SqliteStore::open(file);
  if (!s) ADD_FAILURE() << s.error().text();
  return std::move(s.value());
}

}  // namespace nb_store::test
