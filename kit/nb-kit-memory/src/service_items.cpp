// Items, page lookup and theme of the in-memory service.
#include <algorithm>

#include "draw.hpp"
#include "service_state.hpp"
#include "text.hpp"
#include "url_parts.hpp"

namespace nb_kit_memory {

// Serves the item list, single items, page matching and the theme from State's in-memory
// containers. Each method first passes unlockedAccount, so a locked vault gives an error and not
// an empty answer. Reads return copies or summaries, while save and deleteItem also record the id
// in dirty or deletedLocally.
Result<std::vector<nb_kit::ItemSummary>> MockVaultService::State::listItems() const {
  if (auto ok = unlockedAccount(); !ok) return std::unexpected(ok.error());
  // Each title is lower-cased once per listing; the sort compares the keys.
  struct Entry {
    bool favorite;
    std::string key;
    // Points into items, which stays unchanged while the list is built.
    const nb_kit::ItemDetail* item;
  };
  std::vector<Entry> entries;
  entries.reserve(items.size());
  for (const auto& [id, item] : items)
    entries.push_back({item.favorite, lowercased(item.title), &item});
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // Favourites come first, so a favourite Zoo precedes a plain apple. Items with equal keys have
    // no fixed order, since std::sort is not stable.
    if (a.favorite != b.favorite) return a.favorite;
    return a.key < b.key;
  });
  std::vector<nb_kit::ItemSummary> out;
  out.reserve(entries.size());
  for (const Entry& e : entries)
    out.push_back(e.item->summary());
  return out;
}

Result<nb_kit::ItemDetail> MockVaultService::State::item(const std::string& id) const {
  if (auto ok = unlockedAccount(); !ok) return std::unexpected(ok.error());
  const auto found = items.find(id);
  if (found == items.end()) return fail(Kind::notFound);
  return found->second;
}

Result<std::string> MockVaultService::State::save(nb_kit::ItemDetail detail) {
  if (auto ok = unlockedAccount(); !ok) return std::unexpected(ok.error());
  // An empty id means a new item. A given id is kept and overwrites the item stored under it, or
  // adds one if there is none.
  if (detail.id.empty()) detail.id = upperUuid(environment);
  detail.modifiedAt = now();
  // Copied before detail is moved into the map, as it is needed twice afterwards.
  std::string id = detail.id;
  items.insert_or_assign(id, std::move(detail));
  dirty.insert(id);
  return id;
}

Result<void> MockVaultService::State::deleteItem(const std::string& id) {
  if (auto ok = unlockedAccount(); !ok) return ok;
  if (items.erase(id) == 0) return fail(Kind::notFound);
  // Passkeys attached to the item go with it; otherwise they would refer to an item that no longer
  // exists.
  std::erase_if(passkeyStore, [&id](const auto& entry) { return entry.second.itemID == id; });
  // The id moves from the changed set to the deleted set, so it is not listed as an edit of a
  // missing item.
  dirty.erase(id);
  deletedLocally.insert(id);
  return {};
}

Result<std::vector<nb_kit::ItemSummary>> MockVaultService::State::itemsForURL(
    const std::string& pageURL) const {
  if (auto ok = unlockedAccount(); !ok) return std::unexpected(ok.error());
  std::vector<nb_kit::ItemSummary> out;
  const auto page = UrlParts::parse(pageURL);
  if (!page || !page->scheme || !page->host || page->host->empty()) return out;
  const std::string host = lowercased(*page->host);
  for (const auto& [id, item] : items) {
    const bool matches = std::any_of(item.urls.begin(), item.urls.end(), [&host](const auto& url) {
      const auto parts = UrlParts::parse(url);
      return parts && parts->scheme && parts->host && lowercased(*parts->host) == host;
    });
    if (matches) out.push_back(item.summary());
  }
  return out;
}

Result<nb_kit::SyncedTheme> MockVaultService::State::appTheme() const {
  if (auto ok = unlockedAccount(); !ok) return std::unexpected(ok.error());
  return syncedTheme;
}

Result<void> MockVaultService::State::setAppTheme(nb_kit::SyncedTheme theme) {
  if (auto ok = unlockedAccount(); !ok) return ok;
  syncedTheme = std::move(theme);
  return {};
}

}  // namespace nb_kit_memory
