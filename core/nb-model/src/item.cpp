/*
 * Ties the item types to their JSON form and holds the rules for creating, wiping and normalising
 * them. The `fields` tables serve both directions: `to_json` writes through them and `from_json`
 * reads through them. The order of their calls is the order of the written members, which
 * `ItemListing::read_written` expects literally; a text in another order still reads, but by the
 * slower whole reader.
 */
#include "nb_model/item.hpp"

#include <algorithm>

#include "nb_base/hash.hpp"
#include "nb_base/unicode.hpp"

namespace nb_base::json {

void Record<nb_model::Passkey>::fields(Fields<nb_model::Passkey>& f) {
  using nb_model::Passkey;
  // Byte buffers are written as arrays of numbers from 0 to 255, not as text.
  f.field("credential_id", &Passkey::credential_id, byte_array);
  f.field("rp_id", &Passkey::rp_id);
  f.field("user_handle", &Passkey::user_handle, byte_array);
  f.field("user_name", &Passkey::user_name);
  f.field("private_key", &Passkey::private_key, byte_array);
  f.field("sign_count", &Passkey::sign_count);
  f.field("created_at", &Passkey::created_at);
}

void Record<nb_model::SignInWith>::fields(Fields<nb_model::SignInWith>& f) {
  using nb_model::SignInWith;
  f.field("provider", &SignInWith::provider);
  // Defaulted, so the array form may hold the provider alone.
  f.field("account", &SignInWith::account, Presence::defaulted, Emit::unless_none);
}

void Record<nb_model::AppSettings>::fields(Fields<nb_model::AppSettings>& f) {
  using nb_model::AppSettings;
  f.field("theme", &AppSettings::theme, Emit::unless_none);
  f.field("appearance", &AppSettings::appearance, Emit::unless_none);
  f.extra(&AppSettings::extra);
}

void Record<nb_model::Item>::fields(Fields<nb_model::Item>& f) {
  using nb_model::Item;
  f.field("id", &Item::id);
  f.field("kind", &Item::kind);
  f.field("title", &Item::title);
  f.field("username", &Item::username);
  f.field("password", &Item::password);
  f.field("urls", &Item::urls, Presence::defaulted);
  f.field("totp", &Item::totp);
  f.field("notes", &Item::notes);
  f.field("passkeys", &Item::passkeys, Presence::defaulted);
  f.field("tags", &Item::tags, Presence::defaulted);
  f.field("favorite", &Item::favorite, Presence::defaulted);
  f.field("android_apps", &Item::android_apps, Presence::defaulted);
  // Left out when there is none, whereas an absent username, password, totp or notes is written as
  // null.
  f.field("sign_in_with", &Item::sign_in_with, Emit::unless_none);
  f.field("app_settings", &Item::app_settings, Emit::unless_none);
  f.field("created_at", &Item::created_at);
  f.field("modified_at", &Item::modified_at);
  f.field("seq", &Item::seq, Presence::defaulted);
  f.extra(&Item::extra);
}

}  // namespace nb_base::json

namespace nb_model {

void Passkey::wipe() noexcept {
  // Clearing a secret container zeroes its bytes; the storage itself is zeroed again when freed.
  auto clear = [](nb_base::SecretBytes& b) {
    // Wiped over the capacity, not the size, so bytes left beyond the end by earlier, longer
    // contents go too. This must come before `clear`, which keeps no promise to overwrite them.
    nb_base::wipe(b.data(), b.capacity());
    b.clear();
  };
  clear(credential_id);
  rp_id.clear();
  clear(user_handle);
  user_name.clear();
  clear(private_key);
  sign_count = 0;
  created_at = 0;
}

Item Item::create(std::string_view title, std::int64_t now) {
  Item item;
  item.id = nb_base::Uuid::v4();
  item.kind = ItemKind::Login;
  item.title = std::string(title);
  item.created_at = now;
  item.modified_at = now;
  item.seq = 1;
  return item;
}

nb_base::SecretString Item::to_json() const {
  return nb_base::json::to_secret_string(*this);
}

std::expected<Item, nb_base::json::Error> Item::from_json(std::string_view text) {
  return nb_base::json::read<Item>(text);
}

std::expected<Item, nb_base::json::Error> Item::from_json(nb_base::ByteView bytes) {
  // Only a view of the caller's bytes, so no second plain copy of the secrets is made here.
  return from_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string_view provider_name(std::string_view id) noexcept {
  for (const auto& p : sign_in_providers) {
    if (p.id == id) return p.name;
  }
  // The result points into the caller's text here, so it lives no longer than `id` does.
  return id;
}

std::optional<SignInWith> normal_sign_in(std::string_view provider,
                                         std::optional<std::string_view> account) {
  provider = nb_base::trim_white_space(provider);
  // Invalid UTF-8 stays as it came, for the caller's own check to refuse.
  const std::string lower = nb_base::to_lower(provider).value_or(std::string(provider));
  // Trimmed and lower-cased before the cut, so outer spaces don't use up the 32 characters: "
  // GitHub " becomes "github".
  SignInWith out{std::string(nb_base::first_scalars(lower, 32)), std::nullopt};
  if (out.provider.empty()) return std::nullopt;
  if (account) {
    const auto kept = nb_base::first_scalars(nb_base::trim_white_space(*account), 256);
    // An account of white space alone counts as none; otherwise its case is kept, unlike the
    // provider's.
    if (!kept.empty()) out.account = std::string(kept);
  }
  return out;
}

nb_base::Uuid app_settings_id(const nb_base::Uuid& vault_id) {
  // The 24 bytes of label followed by the 16 of the vault id, 40 in all; the order is part of the
  // identifier.
  std::array<std::uint8_t, kAppSettingsLabel.size() + 16> input{};
  std::copy(kAppSettingsLabel.begin(), kAppSettingsLabel.end(), input.begin());
  std::copy(vault_id.bytes.begin(), vault_id.bytes.end(), input.begin() + kAppSettingsLabel.size());
  const auto digest = nb_base::sha256(input);
  nb_base::Uuid id;
  std::copy_n(digest.begin(), 16, id.bytes.begin());
  // The first 16 digest bytes become the id, with six bits overwritten to mark version 4 and the
  // standard variant: 0xAB in byte 6 becomes 0x4B, 0xC7 in byte 8 becomes 0x87.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

}  // namespace nb_model
