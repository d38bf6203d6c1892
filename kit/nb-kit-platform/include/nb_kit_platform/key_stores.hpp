// The two small secrets kept outside the vault, in the keyring: the local unlock key, released
// only after system authentication, and the account's Secret Key, readable once the user is
// logged in.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "nb_kit/local_key_store.hpp"
#include "nb_kit_platform/keyring.hpp"
#include "nb_kit_platform/polkit.hpp"

namespace nb_kit_platform {

// The local unlock key, behind system authentication (polkit): load asks the owner first.
class LocalUnlockKeyStore final : public nb_kit::LocalKeyStoring {
 public:
  LocalUnlockKeyStore(
      std::string service, std::optional<std::string> accessGroup,
      std::shared_ptr<Keyring> keyring = Keyring::secretService(),
      std::shared_ptr<SystemAuthentication> authentication = PolkitAuthentication::shared());

  // accessControl where the system offers no authentication to guard it.
  std::expected<void, nb_kit::StoreError> save(std::span<const std::uint8_t> key) override;
  // The key after the owner authenticated. notFound without a key (and then no prompt);
  // cancelled when they refused or closed the prompt; accessControl without an authority. The
  // authority shows its own prompt: `reason` is not passed to it.
  std::expected<nb_kit::SecretBytes, nb_kit::StoreError> load(std::string_view reason) override;
  std::expected<void, nb_kit::StoreError> deleteKey() override;
  // Without a prompt: a key in a locked keyring counts.
  bool exists() override;

  // Whether the system answers for the authentication action.
  static bool biometryAvailable(SystemAuthentication& authentication);
  // "system authentication".
  static std::string biometryName();

  const std::string service;
  const std::optional<std::string> accessGroup;
  const std::string account = "local-unlock-key";

 private:
  KeychainQuery base() const { return genericPasswordQuery(service, account); }
  std::shared_ptr<Keyring> keyring_;
  std::shared_ptr<SystemAuthentication> authentication_;
};

// The store of the account's Secret Key text.
class SecretKeyStoring {
 public:
  virtual ~SecretKeyStoring() = default;
  virtual std::expected<void, nb_kit::StoreError> save(std::string_view secretKey) = 0;
  // Nothing when none is stored or it cannot be read; never prompts.
  virtual std::optional<nb_kit::SecretString> load() = 0;
  virtual void deleteKey() = 0;
};

class SecretKeyStore final : public SecretKeyStoring {
 public:
  SecretKeyStore(std::string service, std::optional<std::string> accessGroup,
                 std::shared_ptr<Keyring> keyring = Keyring::secretService());

  // Replaces the stored key in one write: a failed save keeps the key stored before.
  std::expected<void, nb_kit::StoreError> save(std::string_view secretKey) override;
  std::optional<nb_kit::SecretString> load() override;
  void deleteKey() override;

  const std::string service;
  const std::optional<std::string> accessGroup;
  const std::string account = "secret-key";

 private:
  KeychainQuery base() const { return genericPasswordQuery(service, account); }
  std::shared_ptr<Keyring> keyring_;
};

class InMemorySecretKeyStore final : public SecretKeyStoring {
 public:
  explicit InMemorySecretKeyStore(std::optional<nb_kit::SecretString> value = std::nullopt)
      : value_(std::move(value)) {}
  std::expected<void, nb_kit::StoreError> save(std::string_view secretKey) override;
  std::optional<nb_kit::SecretString> load() override;
  void deleteKey() override;

 private:
  std::mutex mutex_;
  std::optional<nb_kit::SecretString> value_;
};

}  // namespace nb_kit_platform
