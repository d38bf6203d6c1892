/*
 * Builds keyring queries and implements a keyring in memory whose failures can be arranged in
 * advance. Each item operation takes the mutex and then asks scripted(), which logs the call and
 * may supply a status that ends the operation before the item map is touched. The setters for
 * refused groups, queued failures and the locked state shape later operations, and the recorded
 * calls and item count can be read back afterwards. scripted() and locate() take no lock
 * themselves, so they must run with the mutex held.
 */
#include "nb_kit_platform/keyring.hpp"

namespace nb_kit_platform {

KeychainQuery genericPasswordQuery(std::string service, std::string account) {
  return {ItemClass::genericPassword, std::move(service), std::move(account), std::nullopt};
}

KeychainQuery withAccessGroup(KeychainQuery query, const std::optional<std::string>& accessGroup) {
  // An empty group name means the same as no group, and the query keeps whatever group it had.
  if (accessGroup && !accessGroup->empty()) query.accessGroup = *accessGroup;
  return query;
}

OSStatus keychainDelete(Keyring& keyring, const KeychainQuery& query,
                        const std::optional<std::string>& accessGroup) {
  return withAccessGroupFallback(query, accessGroup,
                                 [&](const KeychainQuery& q) { return keyring.remove(q); });
}

// An empty result means the operation should carry on. Refused groups are checked before the
// queue, so a refused call is logged but uses up no queued failure. Queued failures match by
// operation, oldest first, and work once: with read, add, read queued, two reads take the first
// and third entries and leave the add waiting.
std::optional<OSStatus> MemoryKeyring::scripted(Operation operation, const KeychainQuery& query) {
  calls_.push_back({operation, query});
  if (refuseGroups_ && query.accessGroup) return status::missingEntitlement;
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    if (it->first == operation) {
      // The status is copied out first because erasing the entry invalidates the iterator.
      const OSStatus s = it->second;
      failures_.erase(it);
      return s;
    }
  }
  return std::nullopt;
}

// The group is stored beside the data and is not part of the key. An item saved under group "a" is
// found by a query for "a" or by one without a group, but not by a query for "b".
auto MemoryKeyring::locate(const KeychainQuery& query)
    -> std::map<Key, std::pair<std::string, nb_base::SecretBytes>>::iterator {
  auto it = items_.find(Key{query.itemClass, query.service, query.account});
  if (it != items_.end() && query.accessGroup && it->second.first != *query.accessGroup) {
    return items_.end();
  }
  return it;
}

OSStatus MemoryKeyring::add(const KeychainQuery& query, std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  if (auto s = scripted(Operation::add, query)) return *s;
  if (locked_) return status::authFailed;
  const Key key{query.itemClass, query.service, query.account};
  // Since the key leaves out the group, the same service and account under another group is also a
  // duplicate.
  if (items_.contains(key)) return status::duplicateItem;
  items_.emplace(key, std::pair(query.accessGroup.value_or(""),
                                nb_base::SecretBytes(data.begin(), data.end())));
  return status::success;
}

OSStatus MemoryKeyring::replace(const KeychainQuery& query, std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  if (auto s = scripted(Operation::replace, query)) return *s;
  if (locked_) return status::authFailed;
  // Overwriting replaces the recorded group along with the data, so the item can move to another
  // group.
  items_[Key{query.itemClass, query.service, query.account}] = {
      query.accessGroup.value_or(""), nb_base::SecretBytes(data.begin(), data.end())};
  return status::success;
}

std::expected<nb_base::SecretBytes, OSStatus> MemoryKeyring::read(const KeychainQuery& query) {
  std::lock_guard lock(mutex_);
  if (auto s = scripted(Operation::read, query)) {
    // A scripted success has no bytes to hand back, so it is reported as a missing item.
    if (*s == status::success) return std::unexpected(status::itemNotFound);
    return std::unexpected(*s);
  }
  auto it = locate(query);
  // Absence is checked before the locked state, so a locked keyring still tells a missing item
  // from an unreadable one.
  if (it == items_.end()) return std::unexpected(status::itemNotFound);
  if (locked_) return std::unexpected(status::authFailed);
  return it->second.second;
}

OSStatus MemoryKeyring::find(const KeychainQuery& query) {
  std::lock_guard lock(mutex_);
  if (auto s = scripted(Operation::find, query)) return *s;
  if (locate(query) == items_.end()) return status::itemNotFound;
  // A locked item gives interactionNotAllowed here but authFailed in read(), which is why callers
  // checking for presence accept the former.
  return locked_ ? status::interactionNotAllowed : status::success;
}

OSStatus MemoryKeyring::remove(const KeychainQuery& query) {
  std::lock_guard lock(mutex_);
  if (auto s = scripted(Operation::remove, query)) return *s;
  // The locked state is not consulted, so items can be removed while the keyring is locked.
  auto it = locate(query);
  if (it == items_.end()) return status::itemNotFound;
  items_.erase(it);
  return status::success;
}

void MemoryKeyring::refuseAccessGroups(bool refuse) {
  std::lock_guard lock(mutex_);
  refuseGroups_ = refuse;
}

void MemoryKeyring::failNext(Operation operation, OSStatus s) {
  std::lock_guard lock(mutex_);
  failures_.emplace_back(operation, s);
}

void MemoryKeyring::lock(bool locked) {
  std::lock_guard lock(mutex_);
  locked_ = locked;
}

std::vector<MemoryKeyring::Call> MemoryKeyring::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t MemoryKeyring::items() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace nb_kit_platform
