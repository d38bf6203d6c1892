// The accepted pairings: the pairings file ("browser-pairings.json", owner-only, a pretty-printed
// array of what the user sees of each pairing) and the pairing keys, which live in the
// application's PairingKeyStore under the pairing id and never in the file. The list in memory is
// the truth while the bridge runs; the file is rewritten whole after every change.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nb_base/json.hpp"
#include "nb_bridge/browser_bridge.hpp"
#include "pairing.hpp"

namespace nb_bridge {

// The file's text: "[]" when empty, else two spaces of indentation per level, one member or
// element per line, no line break after the closing bracket.
std::string write_pairings(std::span<const BrowserPairing> pairings);
// Every member required and none repeated; unknown members are skipped.
std::expected<std::vector<BrowserPairing>, nb_base::json::Error> read_pairings(
    std::string_view text);

class PairingStore {
 public:
  // A missing file gives no pairings; an unreadable or malformed one the reason.
  static std::expected<std::unique_ptr<PairingStore>, std::string> open(
      std::filesystem::path path, std::shared_ptr<PairingKeyStore> keys);

  std::vector<BrowserPairing> list() const;
  bool contains(std::string_view id) const;
  std::optional<BrowserPairing> find(std::string_view id) const;
  // The key of a stored pairing, from memory or else from the key store; nothing when the
  // pairing is not stored or its key cannot be had.
  std::optional<Key32> key(std::string_view id);

  // Appends the pairing, puts its key in the key store and rewrites the file. When the key or
  // the file cannot be written the pairing still serves from memory until the bridge stops, and
  // the failure's text is returned.
  std::expected<void, std::string> add(BrowserPairing pairing, const Key32& key);
  // Removes every pairing with the id and its key, and rewrites the file, also when none was
  // there.
  std::expected<void, std::string> remove(std::string_view id);

 private:
  struct Entry {
    BrowserPairing pairing;
    std::optional<Key32> key;  // once known
    bool kept = true;          // its key is in the key store, so the file may list it
  };
  PairingStore(std::filesystem::path path, std::shared_ptr<PairingKeyStore> keys)
      : path_(std::move(path)), keys_(std::move(keys)) {}
  std::expected<void, std::string> save_locked() const;

  std::filesystem::path path_;
  std::shared_ptr<PairingKeyStore> keys_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace nb_bridge
