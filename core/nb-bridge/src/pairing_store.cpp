/*
 * Holds the pairings in a list in memory, mirrors them to a JSON file, and leaves their keys to a
 * separate key store. Opening fills the list from the file; a key is fetched on first request and
 * then cached in its entry. Adding and removing change the list and rewrite the whole file while
 * holding the mutex that guards the list. Keys are never written to the JSON file.
 */
#include "pairing_store.hpp"

#include "nb_ipc/private_file.hpp"

// These field names must match the ones write_pairings spells out by hand, or a written file could
// not be read back. The specialization has to precede its first use in read_pairings.
template <>
struct nb_base::json::Record<nb_bridge::BrowserPairing> {
  static constexpr std::string_view name = "StoredPairing";
  static constexpr bool object_only = true;
  static void fields(Fields<nb_bridge::BrowserPairing>& f) {
    using P = nb_bridge::BrowserPairing;
    f.field("id", &P::id);
    f.field("name", &P::name);
    f.field("caller", &P::caller);
    f.field("words", &P::words);
    f.field("created_at", &P::created_at);
  }
};

namespace nb_bridge {
namespace {

// Gives the quoted and escaped form, so a name such as a"b cannot break the surrounding JSON.
std::string json_text(std::string_view s) {
  nb_base::json::Writer w;
  w.string(s);
  return w.take_string();
}

}  // namespace

std::string write_pairings(std::span<const BrowserPairing> pairings) {
  if (pairings.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < pairings.size(); ++i) {
    const auto& p = pairings[i];
    out += "  {\n";
    out += "    \"id\": " + json_text(p.id) + ",\n";
    out += "    \"name\": " + json_text(p.name) + ",\n";
    out += "    \"caller\": " + json_text(p.caller) + ",\n";
    out += "    \"words\": ";
    if (p.words.empty()) {
      out += "[]";
    } else {
      out += "[\n";
      // A comma follows each word but the last: with three words, indexes 0 and 1 get one and
      // index 2 does not.
      for (std::size_t w = 0; w < p.words.size(); ++w)
        out += "      " + json_text(p.words[w]) + (w + 1 < p.words.size() ? ",\n" : "\n");
      out += "    ]";
    }
    // The comma for the words field is written here because both branches above end at the bare
    // bracket.
    out += ",\n    \"created_at\": " + std::to_string(p.created_at) + "\n";
    out += i + 1 < pairings.size() ? "  },\n" : "  }\n";
  }
  out += "]";
  return out;
}

std::expected<std::vector<BrowserPairing>, nb_base::json::Error> read_pairings(
    std::string_view text) {
  return nb_base::json::read<std::vector<BrowserPairing>>(text);
}

// A file that cannot be read or parsed fails the opening instead of giving an empty store, whose
// next save would overwrite it.
std::expected<std::unique_ptr<PairingStore>, std::string> PairingStore::open(
    std::filesystem::path path, std::shared_ptr<PairingKeyStore> keys) {
  auto content = nb_ipc::private_file::read(path);
  if (!content) return std::unexpected(content.error().text());
  std::unique_ptr<PairingStore> store(new PairingStore(std::move(path), std::move(keys)));
  if (*content) {
    const auto& bytes = **content;
    auto pairings = read_pairings({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    if (!pairings) return std::unexpected(pairings.error().to_string());
    // Entries start without a key, which makes the first call of key() fetch it.
    for (auto& p : *pairings)
      store->entries_.push_back({std::move(p), std::nullopt});
  }
  return store;
}

// Returns copies, so callers hold nothing that points into the list once the lock is released.
std::vector<BrowserPairing> PairingStore::list() const {
  std::lock_guard lock(mutex_);
  std::vector<BrowserPairing> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_)
    out.push_back(e.pairing);
  return out;
}

bool PairingStore::contains(std::string_view id) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : entries_)
    if (e.pairing.id == id) return true;
  return false;
}

std::optional<BrowserPairing> PairingStore::find(std::string_view id) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : entries_)
    if (e.pairing.id == id) return e.pairing;
  return std::nullopt;
}

// Looks in the cache, loads without the lock, then searches again, since the list may have changed
// and the first iterator may be stale. Two callers may both load the same key; the later one just
// overwrites the cached copy.
std::optional<Key32> PairingStore::key(std::string_view id) {
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return e.pairing.id == id; });
    if (it == entries_.end()) return std::nullopt;
    if (it->key) return it->key;
  }
  // The key store may be slow (a keyring over D-Bus): other connections' lookups go on meanwhile.
  auto loaded = keys_->load(id);
  // A failed load, an absent key and a wrong length all give nothing, and nothing is cached, so
  // the next call tries again.
  if (!loaded || !*loaded || (*loaded)->size() != 32) return std::nullopt;
  const Key32 key(std::span<const std::uint8_t, 32>((*loaded)->data(), 32));
  std::lock_guard lock(mutex_);
  for (auto& e : entries_) {
    if (e.pairing.id != id) continue;
    e.key = key;
    return key;
  }
  return std::nullopt;  // revoked meanwhile
}

// The caller must already hold the mutex, as add and remove do. Entries not marked as kept are
// left out: of three with one unkept, two are written.
std::expected<void, std::string> PairingStore::save_locked() const {
  std::vector<BrowserPairing> pairings;
  pairings.reserve(entries_.size());
  for (const auto& e : entries_)
    if (e.kept) pairings.push_back(e.pairing);
  if (auto written = nb_ipc::private_file::write(path_, write_pairings(pairings)); !written)
    return std::unexpected(written.error().text());
  return {};
}

std::expected<void, std::string> PairingStore::add(BrowserPairing pairing, const Key32& key) {
  std::lock_guard lock(mutex_);
  // Copied first because the pairing is moved into the list before the key store needs its id.
  const std::string id = pairing.id;
  entries_.push_back({std::move(pairing), key});
  // A pairing whose key could not be kept is never written to the file (nor by a later
  // rewrite): after a restart it would be listed but could never open a session.
  if (auto saved = keys_->save(id, key.span()); !saved) {
    entries_.back().kept = false;
    return std::unexpected(saved.error().to_string());
  }
  return save_locked();
}

// An unknown id erases nothing, yet the file is still rewritten and the key store still asked.
std::expected<void, std::string> PairingStore::remove(std::string_view id) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.pairing.id == id; });
  auto saved = save_locked();
  // Runs even when the file could not be saved, so the key's removal is attempted either way; if
  // both fail, the file's error is the one returned.
  auto removed = keys_->remove(id);
  if (!saved) return saved;
  if (!removed) return std::unexpected(removed.error().to_string());
  return {};
}

}  // namespace nb_bridge
