// The decrypted form of one vault entry and its JSON text, which is a stored format: unknown
// members are kept, so an item edited by an older version keeps what a newer one put into it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nb_base/json.hpp"
#include "nb_base/secret.hpp"
#include "nb_base/uuid.hpp"

namespace nb_model {

enum class ItemKind : std::uint8_t { Login, SecureNote, Card, Identity };

// A WebAuthn credential stored in an item; every buffer is wiped when it is released.
struct Passkey {
  nb_base::SecretBytes credential_id;
  nb_base::SecretString rp_id;
  nb_base::SecretBytes user_handle;
  nb_base::SecretString user_name;
  nb_base::SecretBytes private_key;  // PKCS#8 DER of the P-256 key
  std::uint32_t sign_count = 0;
  std::int64_t created_at = 0;

  // Overwrites every buffer with zeros now and empties it; the counters become 0.
  void wipe() noexcept;

  friend bool operator==(const Passkey&, const Passkey&) = default;
};

// Passkeys in storage that is wiped (spare capacity included) when it is freed.
using PasskeyList = std::vector<Passkey, nb_base::WipingAllocator<Passkey>>;

// A federated sign-in; `provider` is normally an id of `sign_in_providers`.
struct SignInWith {
  std::string provider;
  std::optional<std::string> account;
  friend bool operator==(const SignInWith&, const SignInWith&) = default;
};

// The settings synced between devices, carried by the vault's settings item.
struct AppSettings {
  std::optional<std::string> theme;
  std::optional<std::string> appearance;
  nb_base::json::Extra extra;
  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

struct Item {
  nb_base::Uuid id;
  ItemKind kind = ItemKind::Login;
  std::string title;
  std::optional<std::string> username;
  std::optional<nb_base::SecretString> password;
  std::vector<std::string> urls;
  std::optional<nb_base::SecretString> totp;  // otpauth URI or bare base32 secret
  std::optional<nb_base::SecretString> notes;
  PasskeyList passkeys;
  std::vector<std::string> tags;
  bool favorite = false;
  std::vector<std::string> android_apps;
  std::optional<SignInWith> sign_in_with;
  std::optional<AppSettings> app_settings;
  std::int64_t created_at = 0;
  std::int64_t modified_at = 0;
  std::uint64_t seq = 0;
  nb_base::json::Extra extra;  // top-level members this version does not know

  // A fresh login with a random id, both times `now` and `seq` 1.
  static Item create(std::string_view title, std::int64_t now);

  // The compact JSON text in the fixed member order; the caller's to wipe (it holds secrets).
  nb_base::SecretString to_json() const;
  // Strict reader: duplicates, wrong types, out-of-range integers and missing required members
  // are errors; unknown top-level and settings members are kept with their number lexemes.
  static std::expected<Item, nb_base::json::Error> from_json(std::string_view text);
  static std::expected<Item, nb_base::json::Error> from_json(nb_base::ByteView bytes);

  friend bool operator==(const Item&, const Item&) = default;
};

// What a list of items shows of one: nothing of its password, notes, one-time secret or
// passkeys beyond whether it has a one-time secret.
struct ItemListing {
  nb_base::Uuid id;
  ItemKind kind = ItemKind::Login;
  std::string title;
  std::optional<std::string> username;
  std::vector<std::string> urls;
  bool favorite = false;
  bool has_totp = false;  // a totp member, even the empty text
  std::vector<std::string> tags;
  std::optional<SignInWith> sign_in_with;
  bool has_app_settings = false;

  // Takes over the item's texts.
  static ItemListing of(Item&& item);
  // Exactly of(Item::from_json(text)), value or error, without building the item (nor copying
  // its secrets) when the text is as to_json writes it.
  static std::expected<ItemListing, nb_base::json::Error> from_json(std::string_view text);
  // The listing of a text exactly as to_json writes it, without app settings or unknown members;
  // none for any other text. from_json's fast way, public for its tests.
  static std::optional<ItemListing> read_written(std::string_view text);

  friend bool operator==(const ItemListing&, const ItemListing&) = default;
};

struct SignInProvider {
  std::string_view id;
  std::string_view name;
};

// The known sign-in providers in display order.
inline constexpr std::array<SignInProvider, 11> sign_in_providers{{
    {"google", "Google"},
    {"apple", "Apple"},
    {"microsoft", "Microsoft"},
    {"facebook", "Facebook"},
    {"github", "GitHub"},
    {"gitlab", "GitLab"},
    {"x", "X"},
    {"linkedin", "LinkedIn"},
    {"amazon", "Amazon"},
    {"slack", "Slack"},
    {"discord", "Discord"},
}};

// The display name of a provider id (exact, case-sensitive match); any other id unchanged.
std::string_view provider_name(std::string_view id) noexcept;

// A sign-in as a person or a browser gave it, in the one form items keep: the provider trimmed
// of white space, lower-cased and cut to 32 characters, the account trimmed and cut to 256, an
// empty account left out. None when no provider is left.
std::optional<SignInWith> normal_sign_in(std::string_view provider,
                                         std::optional<std::string_view> account);

// Hashed with a vault id into its settings item id; the same text as nb_crypto's label, since
// every device must compute the same identifier.
inline constexpr std::string_view kAppSettingsLabel = "nimbrale/app-settings/v1";
static_assert(kAppSettingsLabel.size() == 24);

// The id of a vault's settings item: the same on every device, a version 4 UUID.
nb_base::Uuid app_settings_id(const nb_base::Uuid& vault_id);

}  // namespace nb_model

// Field tables, so that records of other modules can hold items.
namespace nb_base::json {
template <>
struct Words<nb_model::ItemKind> {
  static constexpr std::array<std::string_view, 4> words{"login", "secure_note", "card",
                                                         "identity"};
  static constexpr bool one_of = false;
};
template <>
struct Record<nb_model::Passkey> {
  static constexpr std::string_view name = "Passkey";
  static void fields(Fields<nb_model::Passkey>& f);
};
template <>
struct Record<nb_model::SignInWith> {
  static constexpr std::string_view name = "SignInWith";
  static void fields(Fields<nb_model::SignInWith>& f);
};
template <>
struct Record<nb_model::AppSettings> {
  static constexpr std::string_view name = "AppSettings";
  static constexpr bool object_only = true;
  static void fields(Fields<nb_model::AppSettings>& f);
};
template <>
struct Record<nb_model::Item> {
  static constexpr std::string_view name = "Item";
  static constexpr bool object_only = true;
  static void fields(Fields<nb_model::Item>& f);
};
}  // namespace nb_base::json
