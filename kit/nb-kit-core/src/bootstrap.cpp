#include "nb_kit_core/bootstrap.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "nb_ipc/socket_dir.hpp"
#include "nb_kit_core/core_vault_service.hpp"

namespace nb_kit_core::bootstrap {
namespace {

namespace ex = nb_ffi::exported;

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// $VARIABLE when it is an absolute path, else <home>/<fallback>; then the group's directory.
std::optional<std::filesystem::path> base(const std::optional<std::string>& variable,
                                          const std::optional<std::string>& home,
                                          const char* fallback, const std::string& group) {
  // With the group nimbrale, a variable of /data gives /data/nimbrale, even without a home. An
  // unset, empty or relative one falls through to the home: /home/u with .local/share gives
  // /home/u/.local/share/nimbrale.
  if (variable && !variable->empty() && variable->front() == '/') {
    return std::filesystem::path(*variable) / group;
  }
  if (!home) return std::nullopt;
  return std::filesystem::path(*home) / fallback / group;
}

std::mutex errorMutex;
std::optional<nb_ffi::CoreError> lastOpenError;

}  // namespace

Environment Environment::current() {
  return {variable("XDG_DATA_HOME"), variable("XDG_CONFIG_HOME"), nb_ipc::home_dir(),
          nb_ipc::program_dir()};
}

Locations locate(const Environment& environment) {
  std::string group = kDefaultGroup;
  if (environment.programDir) {
    std::string file = *environment.programDir;
    if (file.empty() || file.back() != '/') file += '/';
    file += nb_ipc::kGroupFile;
    // The default group stays when no identifier can be read from the group file.
    if (auto id = nb_ipc::group_file_id(file)) group = std::move(*id);
  }
  auto container = base(environment.xdgDataHome, environment.home, ".local/share", group);
  auto config = base(environment.xdgConfigHome, environment.home, ".config", group);
  // The group is moved only now, since both calls of base above still needed it.
  return {std::move(group), std::move(container), std::move(config)};
}

const Locations& locations() {
  static const Locations places = locate(Environment::current());
  return places;
}

const std::string& appGroupIdentifier() {
  return locations().appGroupIdentifier;
}

const std::optional<std::string>& keychainAccessGroup() {
  static const std::optional<std::string> none;
  return none;
}

const std::optional<std::string>& appKeychainAccessGroup() {
  return keychainAccessGroup();
}

namespace {

std::shared_ptr<nb_kit::Defaults> defaultsIn(const char* name) {
  // Without a configuration directory the values go to a MemoryDefaults, so callers never get
  // null.
  if (const auto& dir = locations().configDir) {
    return std::make_shared<nb_kit::FileDefaults>(*dir / name);
  }
  return std::make_shared<nb_kit::MemoryDefaults>();
}

}  // namespace

std::shared_ptr<nb_kit::Defaults> sharedDefaults() {
  // All callers in the process share this one object, the password recheck included.
  static const auto defaults = defaultsIn("shared-defaults.json");
  return defaults;
}

std::shared_ptr<nb_kit::Defaults> standardDefaults() {
  static const auto defaults = defaultsIn("defaults.json");
  return defaults;
}

nb_kit::PasswordRecheck& sharedPasswordRecheck() {
  static nb_kit::PasswordRecheck recheck(sharedDefaults());
  return recheck;
}

const KeyStoreConfiguration& sharedLocalUnlockKeyStore() {
  static const KeyStoreConfiguration configuration{std::string(kProductIdentifier) + ".luk",
                                                   keychainAccessGroup(), "local-unlock-key"};
  return configuration;
}

const KeyStoreConfiguration& sharedSecretKeyStoreConfiguration() {
  static const KeyStoreConfiguration configuration{std::string(kProductIdentifier) + ".secret-key",
                                                   keychainAccessGroup(), "secret-key"};
  return configuration;
}

std::shared_ptr<nb_kit_platform::SecretKeyStoring> sharedSecretKeyStore() {
  static const auto store = std::make_shared<nb_kit_platform::SecretKeyStore>(
      sharedSecretKeyStoreConfiguration().service, sharedSecretKeyStoreConfiguration().accessGroup);
  return store;
}

std::optional<nb_ffi::CoreError> vaultOpenError() {
  std::lock_guard lock(errorMutex);
  return lastOpenError;
}

const std::optional<std::filesystem::path>& sharedContainerURL() { return locations().container; }

std::filesystem::path vaultFileURL(const Locations& places) {
  // Without a container the result is the relative Vault/vault.sqlite and no directory is made;
  // openVaultCore returns before it gets that far.
  const std::filesystem::path container = places.container.value_or(std::filesystem::path());
  const std::filesystem::path dir = container / "Vault";
  if (places.container) {
    std::error_code ignored;
    // Only the parents are made here, with the default mode. The container and Vault follow one at
    // a time, outer first, because mkdir makes a single level and sets the mode at creation.
    std::filesystem::create_directories(container.parent_path(), ignored);
    // The two directories of ours are the user's alone; one that exists keeps its mode.
    ::mkdir(container.c_str(), 0700);
    ::mkdir(dir.c_str(), 0700);
  }
  return dir / "vault.sqlite";
}

std::expected<ex::Core, nb_ffi::CoreError> openVaultCore(const Options& options) {
  const Locations& places = options.places ? *options.places : locations();
  if (!places.container) {
    return std::unexpected(nb_ffi::CoreError::internal("no home directory for the vault"));
  }
  const std::string path = vaultFileURL(places).string();
  std::optional<nb_ffi::CoreError> error;
  // The pauses grow from 50 to 500 ms and also follow the tenth failure: 50 × (1 + 2 + … + 10) =
  // 2750 ms of sleep when every attempt fails.
  for (int attempt = 1; attempt <= 10; ++attempt) {
    auto opened = options.open(path);
    if (opened && *opened) return std::move(**opened);
    // A fault of the call itself is turned into an internal error, so callers handle one error
    // type.
    error = opened ? opened->error() : nb_ffi::CoreError::internal(opened.error().message);
    const std::chrono::milliseconds pause(50 * attempt);
    if (options.sleep) {
      options.sleep(pause);
    } else {
      std::this_thread::sleep_for(pause);
    }
  }
  // The loop ran at least once and each failed pass set the error, so it holds a value here.
  return std::unexpected(std::move(*error));
}

std::unique_ptr<nb_kit::VaultService> makeVaultService(bool readOnly, const Options& options) {
  auto core = openVaultCore(options);
  if (core) {
    std::shared_ptr<nb_kit::LocalKeyStoring> keys;
    if (options.localKeys) {
      keys = options.localKeys();
    } else {
      keys = std::make_shared<nb_kit_platform::LocalUnlockKeyStore>(
          sharedLocalUnlockKeyStore().service, sharedLocalUnlockKeyStore().accessGroup);
    }
    return std::make_unique<CoreVaultService>(std::move(*core), std::move(keys), readOnly);
  }
  {
    std::lock_guard lock(errorMutex);
    lastOpenError = core.error();
  }
  return std::make_unique<CoreVaultService>(
      *ex::new_in_memory(), std::make_shared<nb_kit::InMemoryLocalKeyStore>(), true, true);
}

}  // namespace nb_kit_core::bootstrap
