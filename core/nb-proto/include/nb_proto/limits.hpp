// Size limits that fit together: the largest item that can be saved, the page of changes that the
// client asks for, and the largest answer it reads, which holds a full page of the largest items.
// A larger item would be stored by the server and then make every page of its vault too large to
// pull, on every device.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace nb_proto {

// The largest item plaintext, the item's JSON text as it is sealed: 64 KiB.
inline constexpr std::size_t kMaxItemPlaintext = 64u << 10;

// The most records one page of changes holds: the client asks for this many ("limit").
inline constexpr std::size_t kChangesPageSize = 500;

// The JSON text of one ItemRecord of an item at the plaintext limit, at most. Its payload's "ct"
// is the padded plaintext (a 4-byte length, zeros up to a multiple of 256 bytes) and a 16-byte tag
// in base64url without padding; everything else (ids, revision, time stamp, the wrapped item key
// and the envelopes' other members) takes well under 1 KiB.
inline constexpr std::size_t kMaxItemRecord =
    (((4 + kMaxItemPlaintext + 255) / 256 * 256 + 16) * 4 + 2) / 3 + 1024;

// The largest answer body the client reads: a full page of the largest records and the page's
// own members fit (about 42.3 MiB).
inline constexpr std::size_t kMaxAnswer = 48u << 20;
static_assert(kChangesPageSize * kMaxItemRecord + 1024 <= kMaxAnswer);

// An item whose plaintext is above kMaxItemPlaintext.
struct ItemTooLarge {
  std::size_t size = 0;  // bytes of the item's JSON text
  // "item is too large to save: 70000 bytes, the limit is 65536 bytes (64 KiB)".
  std::string to_string() const;
  friend bool operator==(const ItemTooLarge&, const ItemTooLarge&) = default;
};

// The check before an item is saved, with the byte length of its JSON text.
std::expected<void, ItemTooLarge> check_item_size(std::size_t plaintext_size);

}  // namespace nb_proto
