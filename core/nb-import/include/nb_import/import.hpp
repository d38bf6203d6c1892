// Import: the file formats the vault reads (CSV, 1PUX archives, its own encrypted export), the
// limits every import runs under, the result of a parse, and the duplicate keys by which imported
// items are matched against the vault's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nb_base/codec.hpp"
#include "nb_base/secret.hpp"
#include "nb_model/item.hpp"

namespace nb_import {

// What the input bytes are. Only the encrypted export carries data: its passphrase, wiped (whole
// storage) when the format is dropped or wiped.
struct OnePux {};
struct Csv {};
struct NimbraleEncrypted {
  nb_base::SecretString passphrase;
};
using Format = std::variant<OnePux, Csv, NimbraleEncrypted>;

// Overwrites the passphrase of an encrypted-export format now; the other formats hold nothing.
void wipe(Format& format) noexcept;

struct Limits {
  std::uint64_t max_input_bytes = 104'857'600;  // the whole input
  std::uint64_t max_entry_bytes = 67'108'864;   // one uncompressed archive entry
  std::uint64_t max_entries = 10'000;           // entries of an archive
  std::uint64_t max_items = 100'000;            // items one import may produce
};

struct Parsed {
  std::vector<nb_model::Item> items;  // in the order the reader produced them
  std::vector<std::string> warnings;  // for the user: what was skipped or changed
  std::uint32_t attachments_skipped = 0;

  // The number of items of that kind.
  std::uint64_t count(nb_model::ItemKind kind) const noexcept;
};

struct ImportError {
  enum class Kind : std::uint8_t {
    TooLarge,            // limit: the byte limit
    TooManyEntries,      // limit: the entry limit
    Malformed,           // detail
    WrongPassphrase,     //
    PassphraseTooShort,  // limit: the minimum length
    Unsupported,         // detail
    Crypto,              //
  };
  Kind kind = Kind::Malformed;
  std::uint64_t limit = 0;
  std::string detail;

  static ImportError too_large(std::uint64_t limit) { return {Kind::TooLarge, limit, {}}; }
  static ImportError too_many_entries(std::uint64_t limit) {
    return {Kind::TooManyEntries, limit, {}};
  }
  static ImportError malformed(std::string detail) {
    return {Kind::Malformed, 0, std::move(detail)};
  }
  static ImportError wrong_passphrase() { return {Kind::WrongPassphrase, 0, {}}; }
  static ImportError passphrase_too_short(std::uint64_t minimum) {
    return {Kind::PassphraseTooShort, minimum, {}};
  }
  static ImportError unsupported(std::string detail) {
    return {Kind::Unsupported, 0, std::move(detail)};
  }
  static ImportError crypto() { return {Kind::Crypto, 0, {}}; }

  // The display text, such as "input is larger than the 104857600-byte limit".
  std::string to_string() const;

  friend bool operator==(const ImportError&, const ImportError&) = default;
};

// Reads an import file under the default limits. `now` (Unix seconds) stamps the items that CSV
// and 1PUX rows become; items of an encrypted export keep their times but get fresh ids and seq 1.
// The format is only borrowed: the caller wipes it.
std::expected<Parsed, ImportError> parse(nb_base::ByteView data, const Format& format,
                                         std::int64_t now);
std::expected<Parsed, ImportError> parse_with_limits(nb_base::ByteView data, const Format& format,
                                                     std::int64_t now, const Limits& limits);

namespace dedup {

// Title and user name trimmed and lower-cased, and the primary host.
struct Key {
  std::string title;
  std::string user;
  std::string host;
  friend bool operator==(const Key&, const Key&) = default;
};

Key key(const nb_model::Item& item);

// The host of the first URL, lower case and without one leading "www."; the trimmed text itself
// when it has no host; empty without URLs.
std::string primary_host(const nb_model::Item& item);

}  // namespace dedup

// The outcome of matching parsed items against the vault's.
struct DuplicatePlan {
  std::vector<nb_model::Item> kept;  // in input order
  std::uint32_t skipped = 0;
  std::uint32_t retitled = 0;
  std::vector<std::size_t> duplicates;  // input positions of the skipped and retitled items
};

inline constexpr std::string_view kImportedSuffix = " (imported)";

// Finds the parsed items whose key matches an existing item or an item kept earlier from the same
// input. Each is dropped, or with `add_suffix` kept under its title plus " (imported)" as often as
// it takes to make the key new.
DuplicatePlan plan_duplicates(std::vector<nb_model::Item> parsed,
                              std::span<const nb_model::Item> existing, bool add_suffix);

// Unrecognised fields travel into an item's notes: push_field_line adds "label: value" and LF to
// `text` when the value is not blank (a blank label becomes "Field"); append_to_notes adds the
// lines under `heading` below the item's notes when `text` holds at least one, then wipes `text`.
void push_field_line(nb_base::SecretString& text, std::string_view label, std::string_view value);
void append_to_notes(nb_base::SecretString& text, nb_model::Item& item, std::string_view heading);

}  // namespace nb_import

template <>
struct std::hash<nb_import::dedup::Key> {
  std::size_t operator()(const nb_import::dedup::Key& key) const noexcept;
};
