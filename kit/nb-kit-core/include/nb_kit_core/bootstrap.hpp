// Where the vault, the defaults and the key stores of this user live, and the one place that
// makes the production VaultService.
//
// The application and its helper programs share one per-user data directory, the container:
// $XDG_DATA_HOME/<group> when that variable holds an absolute path, else
// <home>/.local/share/<group>, the home taken from the user database (as the socket directory's
// rule does). <group> is the identifier in the group file installed beside the programs, else
// "nimbrale". The vault is Vault/vault.sqlite in it; the defaults are JSON files in
// $XDG_CONFIG_HOME/<group> (else <home>/.config/<group>). Every value is made once per process.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "nb_ffi/exported.hpp"
#include "nb_kit/defaults.hpp"
#include "nb_kit/local_key_store.hpp"
#include "nb_kit/password_recheck.hpp"
#include "nb_kit/vault_service.hpp"
#include "nb_kit_platform/key_stores.hpp"

namespace nb_kit_core::bootstrap {

inline constexpr const char* kProductIdentifier = "org.nimbrale";
inline constexpr const char* kDefaultGroup = "nimbrale";

// What the places are computed from.
struct Environment {
  std::optional<std::string> xdgDataHome;
  std::optional<std::string> xdgConfigHome;
  std::optional<std::string> home;        // from the user database
  std::optional<std::string> programDir;  // the running program's directory
  static Environment current();
};

struct Locations {
  std::string appGroupIdentifier;
  // Nothing without a home directory: the vault then cannot be opened.
  std::optional<std::filesystem::path> container;
  std::optional<std::filesystem::path> configDir;
};
Locations locate(const Environment& environment);

// A key store's place in the keyring. The Secret Service has no access groups: always none.
struct KeyStoreConfiguration {
  std::string service;
  std::optional<std::string> accessGroup;
  std::string account;
};

// ---- the process-wide values, each made on first use ----

const Locations& locations();
const std::string& appGroupIdentifier();
const std::optional<std::string>& keychainAccessGroup();
const std::optional<std::string>& appKeychainAccessGroup();
// The shared suite (colour theme, the password-recheck records) and the application's own.
std::shared_ptr<nb_kit::Defaults> sharedDefaults();
std::shared_ptr<nb_kit::Defaults> standardDefaults();
nb_kit::PasswordRecheck& sharedPasswordRecheck();
const KeyStoreConfiguration& sharedLocalUnlockKeyStore();  // "org.nimbrale.luk"
const KeyStoreConfiguration& sharedSecretKeyStoreConfiguration();
std::shared_ptr<nb_kit_platform::SecretKeyStoring> sharedSecretKeyStore();
// The error of the last failed opening of the vault file; set on failure only, never cleared.
std::optional<nb_ffi::CoreError> vaultOpenError();

// ---- the vault ----

// What opening uses; tests replace any part.
struct Options {
  std::optional<Locations> places;  // locations() when none
  std::function<nb_ffi::Outcome<nb_ffi::exported::Core>(std::string path)> open =
      nb_ffi::exported::open;
  std::function<void(std::chrono::milliseconds)> sleep;  // the calling thread's, when none
  // The store of the local unlock key; the keyring's, after sharedLocalUnlockKeyStore(), when
  // none.
  std::function<std::shared_ptr<nb_kit::LocalKeyStoring>()> localKeys;
};

// The container; nothing without a home directory.
const std::optional<std::filesystem::path>& sharedContainerURL();
// <container>/Vault, made owner-only with the container when missing (a failure is left to the
// opening to report); its file vault.sqlite.
std::filesystem::path vaultFileURL(const Locations& places = locations());

// Ten attempts, sleeping n × 50 ms after the n-th failure; the last attempt's error.
std::expected<nb_ffi::exported::Core, nb_ffi::CoreError> openVaultCore(const Options& options = {});

// A service over a core of its own on the vault file. When the file cannot be opened, a
// read-only stand-in over an empty vault in memory, whatever was asked, that refuses the
// vault's writes too; the error is kept in vaultOpenError(). Blocks for the attempts.
std::unique_ptr<nb_kit::VaultService> makeVaultService(bool readOnly, const Options& options = {});

}  // namespace nb_kit_core::bootstrap
