// The values that cross VaultService: plain records, copied on assignment.
//
// Texts are UTF-8. Two records are equal when every field is; two texts are equal when they are
// canonically equivalent (a precomposed and a decomposed "é" are the same text), and hashing
// agrees with that. Secret texts (passwords, notes, one-time secrets) sit in wiping storage.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nb_base/secret.hpp"

namespace nb_kit {

using nb_base::SecretBytes;
using nb_base::SecretString;
using Bytes = std::vector<std::uint8_t>;
// An instant.
using Date = std::chrono::system_clock::time_point;

// ---- enumerations: each with its stored text form ----

enum class ItemKind : std::uint8_t { login, secureNote, card, identity };
inline constexpr std::array kAllItemKinds = {ItemKind::login, ItemKind::secureNote, ItemKind::card,
                                             ItemKind::identity};
std::string_view rawValue(ItemKind kind);                // "login", "secureNote", ...
std::optional<ItemKind> itemKind(std::string_view raw);  // exact match only

enum class DevicePlatform : std::uint8_t { ios, macos, android, windows, linux };
inline constexpr std::array kAllDevicePlatforms = {DevicePlatform::ios, DevicePlatform::macos,
                                                   DevicePlatform::android, DevicePlatform::windows,
                                                   DevicePlatform::linux};
std::string_view rawValue(DevicePlatform platform);  // "ios", "macos", ...
std::optional<DevicePlatform> devicePlatform(std::string_view raw);
std::string_view label(DevicePlatform platform);  // "iOS", "macOS", "Android", "Windows", "Linux"
// The platform this program runs on.
inline constexpr DevicePlatform currentDevicePlatform() {
  return DevicePlatform::linux;
}

enum class LoginOutcome : std::uint8_t {
  ok,
  pendingApproval,  // signed in, but another device of the account must approve this one
};

// ---- records ----

// The federated sign-in a login item stands for.
struct SignInWith {
  std::string provider;  // a provider id, normally one of providers()
  std::optional<std::string> account;

  struct Provider {
    std::string_view id;
    std::string_view name;
  };
  // The known providers, in display order.
  static std::span<const Provider> providers();
  // The name of the provider with exactly this id, else the id itself.
  std::string providerName() const;
  // "GitHub · dev", or the provider name alone without an account.
  std::string display() const;

  friend bool operator==(const SignInWith&, const SignInWith&);
};

struct ItemSummary {
  std::string id;
  ItemKind kind = ItemKind::login;
  std::string title;
  std::optional<std::string> username;
  std::vector<std::string> urls;
  bool favorite = false;
  bool hasTotp = false;
  std::vector<std::string> tags;

  friend bool operator==(const ItemSummary&, const ItemSummary&);
};

struct ItemDetail {
  std::string id;  // empty: a new item
  ItemKind kind = ItemKind::login;
  std::string title;
  std::optional<std::string> username;
  std::optional<SecretString> password;
  std::vector<std::string> urls;
  std::optional<SecretString> totp;  // the secret or otpauth URI
  std::optional<SecretString> notes;
  bool favorite = false;
  std::vector<std::string> tags;
  std::optional<SignInWith> signInWith;
  Date modifiedAt{};

  // The list line of this item; hasTotp is true for any secret, an empty one too.
  ItemSummary summary() const;

  friend bool operator==(const ItemDetail&, const ItemDetail&);
};

struct AccountDetails {
  std::optional<std::string> email;
  bool isAdmin = false;
  friend bool operator==(const AccountDetails&, const AccountDetails&);
};

// The sync server this device is set up for.
struct ServerConfiguration {
  std::string url;
  std::vector<std::string> pins;  // as spkiPin() gives them
  friend bool operator==(const ServerConfiguration&, const ServerConfiguration&);
};

// The theme settings that travel with the vault.
struct SyncedTheme {
  std::optional<std::string> theme;
  std::optional<std::string> appearance;
  friend bool operator==(const SyncedTheme&, const SyncedTheme&);
};

struct TotpCode {
  SecretString code;
  std::int64_t secondsRemaining = 0;
  std::int64_t period = 0;
  friend bool operator==(const TotpCode&, const TotpCode&);
};

// What the sync server reports about itself.
struct ServerInfo {
  std::string version;
  std::int64_t api = 0;
  bool setupOpen = false;
  std::string minClient;
  bool multiUser = false;
  bool openSignup = false;
  friend bool operator==(const ServerInfo&, const ServerInfo&);
};

// The outcome of one sync run.
struct SyncReport {
  std::int64_t pulled = 0;
  std::int64_t pushed = 0;
  std::int64_t merged = 0;
  std::vector<std::string> restoredItemIDs;
  std::int64_t vaultsSynced = 0;
  std::int64_t vaultsSkipped = 0;
  friend bool operator==(const SyncReport&, const SyncReport&);
};

// One device of the account.
struct DeviceInfo {
  std::string id;
  std::string name;
  DevicePlatform platform = DevicePlatform::linux;
  bool approved = false;
  bool revoked = false;
  bool current = false;   // the device that asked
  std::string createdAt;  // as the server wrote it
  std::string keyFingerprint;

  // Neither approved nor revoked.
  bool isPending() const { return !approved && !revoked; }

  friend bool operator==(const DeviceInfo&, const DeviceInfo&);
};

// The tag lists that users type and filter by.
struct Tags {
  // "#Work, work ,  ##home  office" gives "Work", "home office": pieces split at commas, trimmed,
  // stripped of leading "#", inner white space collapsed; empty pieces and pieces equal to an
  // earlier one ignoring case are dropped.
  static std::vector<std::string> parse(std::string_view text);
  // Joined with ", ".
  static std::string format(const std::vector<std::string>& tags);
  // Every tag of the items, the first spelling of each lower-cased form, sorted as names are
  // shown (case-insensitive, digit runs by value: "tag2" before "tag10").
  static std::vector<std::string> all(const std::vector<ItemSummary>& items);
  // The item has the tag, ignoring case.
  static bool has(const ItemSummary& item, std::string_view tag);
};

// Canonical equivalence of two UTF-8 texts (equal NFC forms); bytes that are not UTF-8 compare
// as bytes.
bool canonicallyEqual(std::string_view a, std::string_view b);
// A hash that canonically equivalent texts share.
std::size_t canonicalHash(std::string_view text);

}  // namespace nb_kit

#define NB_KIT_HASH(Type)                                             \
  template <>                                                         \
  struct std::hash<nb_kit::Type> {                                    \
    std::size_t operator()(const nb_kit::Type& value) const noexcept; \
  };
NB_KIT_HASH(SignInWith)
NB_KIT_HASH(ItemSummary)
NB_KIT_HASH(ItemDetail)
NB_KIT_HASH(SyncedTheme)
NB_KIT_HASH(TotpCode)
NB_KIT_HASH(ServerInfo)
NB_KIT_HASH(SyncReport)
NB_KIT_HASH(DeviceInfo)
#undef NB_KIT_HASH
