// The records and enumerations that cross the core interface, by value. Enumerations are
// numbered from 1 in their declared order; secret fields sit in wiping storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nb_base/codec.hpp"
#include "nb_base/secret.hpp"
#include "nb_sync/setup_info.hpp"

namespace nb_ffi {

using nb_base::Bytes;
using nb_base::SecretBytes;
using nb_base::SecretString;

enum class PlatformDto : std::uint8_t { ios = 1, macos, android, windows, linux };

enum class ItemKindDto : std::uint8_t { login = 1, secure_note, card, identity };

struct SignInWithDto {
  std::string provider;
  std::optional<std::string> account;
  friend bool operator==(const SignInWithDto&, const SignInWithDto&) = default;
};

// One whole item. `id` empty asks save_item for a new item; `modified_at` is ignored there.
struct ItemDto {
  std::string id;
  ItemKindDto kind = ItemKindDto::login;
  std::string title;
  std::optional<std::string> username;
  std::optional<SecretString> password;
  std::vector<std::string> urls;
  std::optional<SecretString> totp;
  std::optional<SecretString> notes;
  bool favorite = false;
  std::vector<std::string> tags;
  std::optional<SignInWithDto> sign_in_with;
  std::int64_t modified_at = 0;
  friend bool operator==(const ItemDto&, const ItemDto&) = default;
};

// One line of a list: no secret fields.
struct ItemSummary {
  std::string id;
  ItemKindDto kind = ItemKindDto::login;
  std::string title;
  std::optional<std::string> username;
  std::vector<std::string> urls;
  bool favorite = false;
  bool has_totp = false;
  std::vector<std::string> tags;
  std::optional<SignInWithDto> sign_in_with;
  friend bool operator==(const ItemSummary&, const ItemSummary&) = default;
};

// The list_items answer: one immutable list, shared by every answer until the items change, so
// that a repeated listing copies nothing. It reads as a const vector and converts to one; the
// last holder to let go of it wipes it.
class ItemList {
 public:
  using value_type = ItemSummary;
  using const_iterator = std::vector<ItemSummary>::const_iterator;
  using iterator = const_iterator;
  using size_type = std::size_t;

  ItemList() = default;
  explicit ItemList(std::shared_ptr<const std::vector<ItemSummary>> items)
      : items_(std::move(items)) {}

  const std::vector<ItemSummary>& items() const { return items_ ? *items_ : none(); }
  operator const std::vector<ItemSummary>&() const { return items(); }
  const_iterator begin() const { return items().begin(); }
  const_iterator end() const { return items().end(); }
  std::size_t size() const { return items().size(); }
  bool empty() const { return items().empty(); }
  const ItemSummary& operator[](std::size_t i) const { return items()[i]; }
  const ItemSummary& at(std::size_t i) const { return items().at(i); }
  const ItemSummary& front() const { return items().front(); }
  const ItemSummary& back() const { return items().back(); }

  friend bool operator==(const ItemList& a, const ItemList& b) { return a.items() == b.items(); }
  friend bool operator==(const ItemList& a, const std::vector<ItemSummary>& b) {
    return a.items() == b;
  }

 private:
  static const std::vector<ItemSummary>& none() {
    static const std::vector<ItemSummary> nothing;
    return nothing;
  }
  std::shared_ptr<const std::vector<ItemSummary>> items_;
};

struct PasskeySummary {
  std::string item_id;
  Bytes credential_id;
  std::string rp_id;
  Bytes user_handle;
  std::string user_name;
  std::int64_t created_at = 0;
  friend bool operator==(const PasskeySummary&, const PasskeySummary&) = default;
};

struct PasskeyRegistration {
  std::string item_id;
  Bytes credential_id;
  Bytes cose_public_key;
  Bytes public_key_spki;
  Bytes authenticator_data;
  Bytes attestation_object;
  friend bool operator==(const PasskeyRegistration&, const PasskeyRegistration&) = default;
};

struct PasskeyAssertion {
  std::string item_id;
  Bytes credential_id;
  std::string rp_id;
  Bytes user_handle;
  std::string user_name;
  Bytes authenticator_data;
  Bytes signature;
  friend bool operator==(const PasskeyAssertion&, const PasskeyAssertion&) = default;
};

struct AppThemeDto {
  std::optional<std::string> theme;
  std::optional<std::string> appearance;
  friend bool operator==(const AppThemeDto&, const AppThemeDto&) = default;
};

struct SignInProvider {
  std::string id;
  std::string name;
  friend bool operator==(const SignInProvider&, const SignInProvider&) = default;
};

struct TotpCode {
  SecretString code;
  std::uint64_t seconds_remaining = 0;
  std::uint64_t period = 0;
  friend bool operator==(const TotpCode&, const TotpCode&) = default;
};

enum class MatchLevelDto : std::uint8_t { none = 1, domain, host, exact };

// What import bytes are; only nimbraleEncrypted carries a passphrase.
struct ImportFormat {
  enum class Kind : std::uint8_t { onePux = 1, csv, nimbraleEncrypted };
  Kind kind = Kind::csv;
  SecretString passphrase;

  static ImportFormat one_pux() { return {Kind::onePux, {}}; }
  static ImportFormat csv() { return {Kind::csv, {}}; }
  static ImportFormat nimbrale_encrypted(SecretString passphrase) {
    return {Kind::nimbraleEncrypted, std::move(passphrase)};
  }
};

enum class DuplicateHandling : std::uint8_t { skip = 1, addSuffix };

struct ImportOptions {
  DuplicateHandling duplicates = DuplicateHandling::skip;
};

struct ImportPreview {
  std::uint32_t total = 0;
  std::uint32_t logins = 0;
  std::uint32_t secure_notes = 0;
  std::uint32_t cards = 0;
  std::uint32_t identities = 0;
  std::uint32_t duplicates = 0;
  std::uint32_t attachments_skipped = 0;
  std::vector<std::string> warnings;
  friend bool operator==(const ImportPreview&, const ImportPreview&) = default;
};

struct ImportReport {
  std::uint32_t imported = 0;
  std::uint32_t skipped_duplicates = 0;
  std::uint32_t renamed_duplicates = 0;
  std::uint32_t attachments_skipped = 0;
  std::vector<std::string> warnings;
  std::vector<std::string> item_ids;
  friend bool operator==(const ImportReport&, const ImportReport&) = default;
};

// A setup code's contents: server URL, pins, account id, Secret Key and optional ticket.
using SetupInfo = nb_sync::onboarding::SetupInfo;

}  // namespace nb_ffi
