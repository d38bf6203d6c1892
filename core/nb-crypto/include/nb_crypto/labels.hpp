// The domain-separation labels of the whole system. Every key-derivation info string, HPKE info
// and associated-data prefix is kPrefix followed by a path naming its purpose. They are used as
// raw bytes (no length, no terminator), are all distinct and contain no zero byte (associated
// data uses zero bytes as separators). Stored vaults and server records depend on these bytes:
// never change one; a new purpose gets a new label.
#pragma once

#include <string_view>

namespace nb_crypto::labels {

inline constexpr std::string_view kPrefix = "nimbrale/";

// Key derivation from the master password and the Secret Key.
inline constexpr std::string_view kArgon2Salt = "nimbrale/kdf/argon2-salt/v1";
inline constexpr std::string_view kSecretKey = "nimbrale/kdf/secret-key/v1";
inline constexpr std::string_view kRoot = "nimbrale/kdf/root/v1";
inline constexpr std::string_view kUnlockKey = "nimbrale/kdf/unlock-key/v1";
inline constexpr std::string_view kOpaquePassword = "nimbrale/kdf/opaque-password/v1";

// HPKE info of base-mode sealing to a key pair.
inline constexpr std::string_view kHpkeSeal = "nimbrale/hpke/seal/v1";
// Join pairing: HPKE info and associated-data prefix, and the confirmation-code hash.
inline constexpr std::string_view kJoin = "nimbrale/join/seal/v1";
inline constexpr std::string_view kJoinSas = "nimbrale/join/sas/v1";

// Associated data, one per sealed-blob purpose.
inline constexpr std::string_view kAadKeyset = "nimbrale/aad/keyset/v1";
inline constexpr std::string_view kAadVaultKey = "nimbrale/aad/vault-key/v1";
inline constexpr std::string_view kAadVaultMeta = "nimbrale/aad/vault-meta/v1";
inline constexpr std::string_view kAadItemKey = "nimbrale/aad/item-key/v1";
inline constexpr std::string_view kAadItemPayload = "nimbrale/aad/item-payload/v1";

// Hashed with a vault id into the id of that vault's settings item (24 bytes).
inline constexpr std::string_view kAppSettingsItem = "nimbrale/app-settings/v1";
static_assert(kAppSettingsItem.size() == 24);

// The account's copy of its Secret Key, sealed to its own key: associated-data prefix.
inline constexpr std::string_view kAadSecretKeyCopy = "nimbrale/aad/secret-key-copy/v1";
// The local unlock key: HKDF infos of the two keys derived from it, and the associated-data
// prefix of the login secret sealed under the second.
inline constexpr std::string_view kLocalUnlockKeyset = "nimbrale/local-unlock/keyset/v1";
inline constexpr std::string_view kLocalUnlockAuthInput = "nimbrale/local-unlock/auth-input/v1";
inline constexpr std::string_view kAadAuthInput = "nimbrale/aad/local-unlock-auth-input/v1";

// The browser bridge: pairing (HKDF salt prefix, the key and fingerprint infos, the confirmation
// proof's associated data) and sessions (HKDF info of the session key, associated data of every
// sealed message). Browser extensions are built with the same bytes.
inline constexpr std::string_view kBridgePairingSalt = "nimbrale/bridge/pairing-salt/v1";
inline constexpr std::string_view kBridgePairingKey = "nimbrale/bridge/pairing-key/v1";
inline constexpr std::string_view kBridgePairingFingerprint =
    "nimbrale/bridge/pairing-fingerprint/v1";
inline constexpr std::string_view kBridgePairingConfirm = "nimbrale/bridge/pairing-confirm/v1";
inline constexpr std::string_view kBridgeSession = "nimbrale/bridge/session/v1";
inline constexpr std::string_view kBridgeMessage = "nimbrale/bridge/message/v1";

// Every label above, for checks that they stay distinct.
inline constexpr std::string_view kAll[] = {
    kArgon2Salt,   kSecretKey,  kRoot,           kUnlockKey,       kOpaquePassword,
    kHpkeSeal,     kJoin,       kJoinSas,        kAadKeyset,       kAadVaultKey,
    kAadVaultMeta, kAadItemKey, kAadItemPayload, kAppSettingsItem, kAadSecretKeyCopy,
    kLocalUnlockKeyset, kLocalUnlockAuthInput, kAadAuthInput,
    kBridgePairingSalt, kBridgePairingKey, kBridgePairingFingerprint, kBridgePairingConfirm,
    kBridgeSession, kBridgeMessage,
};

}  // namespace nb_crypto::labels
