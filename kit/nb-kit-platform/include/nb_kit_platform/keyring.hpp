// The keyring layer under the key stores and the device key: items named by a query (class,
// service, account, access group) and the keychain's status codes, over the Secret Service or
// over memory with scripted statuses.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "nb_base/secret.hpp"

namespace nb_kit_platform {

using OSStatus = std::int32_t;

namespace status {
inline constexpr OSStatus success = 0;
inline constexpr OSStatus userCanceled = -128;
inline constexpr OSStatus notAvailable = -25291;  // no keyring backend
inline constexpr OSStatus authFailed = -25293;
inline constexpr OSStatus duplicateItem = -25299;
inline constexpr OSStatus itemNotFound = -25300;
inline constexpr OSStatus interactionNotAllowed = -25308;  // present, but locked
inline constexpr OSStatus internalComponent = -26276;
inline constexpr OSStatus missingEntitlement = -34018;
}  // namespace status

enum class ItemClass { genericPassword, key };

// One keyring item's name. A key item is named by its application tag (in `service`).
struct KeychainQuery {
  ItemClass itemClass = ItemClass::genericPassword;
  std::string service;
  std::string account;
  // Present only when the store has a non-empty access group.
  std::optional<std::string> accessGroup;
  friend bool operator==(const KeychainQuery&, const KeychainQuery&) = default;
};

// The base query of a generic-password item.
KeychainQuery genericPasswordQuery(std::string service, std::string account);
// The query with the access group when it is present and not empty.
KeychainQuery withAccessGroup(KeychainQuery query, const std::optional<std::string>& accessGroup);

class Keyring {
 public:
  virtual ~Keyring() = default;
  // Stores a new item; the status of the write.
  virtual OSStatus add(const KeychainQuery& query, std::span<const std::uint8_t> data) = 0;
  // Stores the item, replacing one of the same name, in one write: no moment without it.
  virtual OSStatus replace(const KeychainQuery& query, std::span<const std::uint8_t> data) = 0;
  // The item's data (the keyring may ask the user to unlock it).
  virtual std::expected<nb_base::SecretBytes, OSStatus> read(const KeychainQuery& query) = 0;
  // Whether the item is there, never prompting: 0, itemNotFound, or interactionNotAllowed for an
  // item in a locked keyring.
  virtual OSStatus find(const KeychainQuery& query) = 0;
  virtual OSStatus remove(const KeychainQuery& query) = 0;

  // The user's Secret Service, shared by the process.
  static std::shared_ptr<Keyring> secretService();
};

// Runs `call` with the access group, and once more without it when the keyring refuses the group
// for a missing entitlement; the last answer counts.
template <class Call>
auto withAccessGroupFallback(const KeychainQuery& base, const std::optional<std::string>& group,
                             Call call) {
  const KeychainQuery grouped = withAccessGroup(base, group);
  auto result = call(grouped);
  if (grouped.accessGroup) {
    OSStatus s;
    if constexpr (std::is_same_v<decltype(result), OSStatus>) {
      s = result;
    } else {
      s = result ? status::success : result.error();
    }
    if (s == status::missingEntitlement) return call(base);
  }
  return result;
}

// Deletes the item with the access-group fallback; the final status.
OSStatus keychainDelete(Keyring& keyring, const KeychainQuery& query,
                        const std::optional<std::string>& accessGroup);

// A keyring in memory whose answers a test can script. An item belongs to the access group it was
// added with; a query without a group finds it in any group.
class MemoryKeyring : public Keyring {
 public:
  enum class Operation { add, replace, read, find, remove };
  struct Call {
    Operation operation;
    KeychainQuery query;
  };

  OSStatus add(const KeychainQuery& query, std::span<const std::uint8_t> data) override;
  OSStatus replace(const KeychainQuery& query, std::span<const std::uint8_t> data) override;
  std::expected<nb_base::SecretBytes, OSStatus> read(const KeychainQuery& query) override;
  OSStatus find(const KeychainQuery& query) override;
  OSStatus remove(const KeychainQuery& query) override;

  // Every call naming an access group answers missingEntitlement, as a keychain does for a
  // program that lacks the group's entitlement.
  void refuseAccessGroups(bool refuse);
  // The next call of `operation` answers `status` and changes nothing (queued in order).
  void failNext(Operation operation, OSStatus status);
  // Items in a locked keyring: found (interactionNotAllowed), not read (authFailed).
  void lock(bool locked);
  std::vector<Call> calls() const;
  std::size_t items() const;

 private:
  using Key = std::tuple<ItemClass, std::string, std::string>;
  std::optional<OSStatus> scripted(Operation operation, const KeychainQuery& query);
  std::map<Key, std::pair<std::string, nb_base::SecretBytes>>::iterator locate(
      const KeychainQuery& query);

  mutable std::mutex mutex_;
  // (class, service, account) → (access group, data)
  std::map<Key, std::pair<std::string, nb_base::SecretBytes>> items_;
  std::deque<std::pair<Operation, OSStatus>> failures_;
  std::vector<Call> calls_;
  bool refuseGroups_ = false;
  bool locked_ = false;
};

}  // namespace nb_kit_platform
