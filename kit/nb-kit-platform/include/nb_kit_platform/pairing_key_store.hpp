// The browser bridge's pairing keys in the keyring: one item per pairing, named by its id, so
// that a pairing outlives the application without its key ever reaching the pairings file.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "nb_bridge/browser_bridge.hpp"
#include "nb_kit_platform/keyring.hpp"

namespace nb_kit_platform {

class KeyringPairingKeyStore final : public nb_bridge::PairingKeyStore {
 public:
  static constexpr const char* defaultService = "org.nimbrale.browser-pairing";

  explicit KeyringPairingKeyStore(std::string service = defaultService,
                                  std::optional<std::string> accessGroup = std::nullopt,
                                  std::shared_ptr<Keyring> keyring = Keyring::secretService());

  // Blocking keyring calls, from the bridge's threads.
  std::expected<void, nb_bridge::CoreError> save(std::string_view pairingID,
                                                 std::span<const std::uint8_t, 32> key) override;
  std::expected<std::optional<nb_base::SecretBytes>, nb_bridge::CoreError> load(
      std::string_view pairingID) override;
  std::expected<void, nb_bridge::CoreError> remove(std::string_view pairingID) override;

 private:
  KeychainQuery query(std::string_view pairingID) const {
    return genericPasswordQuery(service_, std::string(pairingID));
  }
  const std::string service_;
  const std::optional<std::string> accessGroup_;
  const std::shared_ptr<Keyring> keyring_;
};

}  // namespace nb_kit_platform
