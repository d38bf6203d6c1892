/*
 * Turns input of a chosen format into items and works out which of them to add to those already
 * held. parse_with_limits checks the input size, hands the bytes to the reader for the format and
 * checks the number of items that come back. plan_duplicates is a separate step on such items: it
 * compares them by a key of title, username and host, and either skips repeats or gives them a new
 * title.
 */
#include "nb_import/import.hpp"

#include <algorithm>
#include <unordered_set>

#include "nb_base/parallel.hpp"
#include "nb_base/unicode.hpp"
#include "nb_base/url.hpp"
#include "nb_base/uuid.hpp"
#include "nb_import/export.hpp"
#include "nb_import/readers.hpp"
#include "reader_text.hpp"

namespace nb_import {

// Only the encrypted format has a passphrase to clear here; for the others this does nothing.
void wipe(Format& format) noexcept {
  if (auto* encrypted = std::get_if<NimbraleEncrypted>(&format)) encrypted->passphrase.clear();
}

std::uint64_t Parsed::count(nb_model::ItemKind kind) const noexcept {
  return static_cast<std::uint64_t>(std::count_if(
      items.begin(), items.end(), [&](const auto& item) { return item.kind == kind; }));
}

// The unit of limit depends on the kind: bytes, entries or characters.
std::string ImportError::to_string() const {
  switch (kind) {
    case Kind::TooLarge:
      return "input is larger than the " + std::to_string(limit) + "-byte limit";
    case Kind::TooManyEntries:
      return "archive has more than " + std::to_string(limit) + " entries";
    case Kind::Malformed:
      return "malformed input: " + detail;
    case Kind::WrongPassphrase:
      return "wrong passphrase or corrupted export";
    case Kind::PassphraseTooShort:
      return "export passphrase must be at least " + std::to_string(limit) + " characters";
    case Kind::Unsupported:
      return "unsupported export: " + detail;
    case Kind::Crypto:
      return "crypto failure";
  }
  return "crypto failure";
}

std::expected<Parsed, ImportError> parse(nb_base::ByteView data, const Format& format,
                                         std::int64_t now) {
  return parse_with_limits(data, format, now, Limits{});
}

std::expected<Parsed, ImportError> parse_with_limits(nb_base::ByteView data, const Format& format,
                                                     std::int64_t now, const Limits& limits) {
  // Tested before a reader sees the data, so oversized input costs no parsing or key derivation.
  if (data.size() > limits.max_input_bytes)
    return std::unexpected(ImportError::too_large(limits.max_input_bytes));

  struct Read {
    nb_base::ByteView data;
    std::int64_t now;
    const Limits& limits;
    std::expected<Parsed, ImportError> operator()(const OnePux&) const {
      return onepux::parse(data, now, limits);
    }
    std::expected<Parsed, ImportError> operator()(const Csv&) const {
      return csv::parse(data, now, limits);
    }
    std::expected<Parsed, ImportError> operator()(const NimbraleEncrypted& f) const {
      auto items = export_file::decrypt(data, f.passphrase.view());
      if (!items) return std::unexpected(std::move(items.error()));
      return Parsed{std::move(*items), {}, 0};
    }
  };
  auto parsed = std::visit(Read{data, now, limits}, format);
  if (!parsed) return parsed;
  // The CSV reader makes this check itself before building items. For encrypted exports it is made
  // only here, after decryption.
  if (parsed->items.size() > limits.max_items)
    return std::unexpected(ImportError::malformed(more_than_items(limits.max_items)));
  if (std::holds_alternative<NimbraleEncrypted>(format)) {
    // An export's ids belong to the vault that wrote it.
    for (auto& item : parsed->items) {
      item.id = nb_base::Uuid::v4();
      item.seq = 1;
    }
  }
  return parsed;
}

namespace dedup {
namespace {

std::string lower(std::string_view text) {
  // If the text can't be lower-cased as it is, a second attempt uses the copy repaired by
  // utf8_lossy. If that fails too, the result is empty.
  if (auto lowered = nb_base::to_lower(text)) return std::move(*lowered);
  return nb_base::to_lower(nb_base::utf8_lossy(text)).value_or(std::string());
}

// The host of a parsed URL, when it has a non-empty one.
std::optional<std::string> host_of(std::string_view text) {
  auto url = nb_base::Url::parse(text);
  if (!url || !url->host() || url->host()->text.empty()) return std::nullopt;
  return url->host()->text;
}

}  // namespace

std::string primary_host(const nb_model::Item& item) {
  if (item.urls.empty()) return {};
  const std::string_view u = nb_base::trim_white_space(item.urls.front());
  std::string candidate;
  if (auto host = host_of(u)) {
    candidate = std::move(*host);
  } else if (auto with_scheme = host_of("https://" + std::string(u))) {
    candidate = std::move(*with_scheme);
  } else {
    candidate = std::string(u);
  }
  candidate = lower(candidate);
  if (candidate.starts_with("www.")) candidate.erase(0, 4);
  return candidate;
}

// A missing username and a blank one give the same key.
Key key(const nb_model::Item& item) {
  return {lower(nb_base::trim_white_space(item.title)),
          item.username ? lower(nb_base::trim_white_space(*item.username)) : std::string(),
          primary_host(item)};
}

}  // namespace dedup

DuplicatePlan plan_duplicates(std::vector<nb_model::Item> parsed,
                              std::span<const nb_model::Item> existing, bool add_suffix) {
  // The keys (a URL parse and lower-casing each) on several threads: a large vault holds many.
  std::vector<dedup::Key> keys(existing.size() + parsed.size());
  // Existing items take the first slots and parsed ones follow. Each index is written by one
  // thread only, so the vector needs no lock but must not be resized meanwhile.
  nb_base::parallel_for(keys.size(), 256, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      keys[i] = dedup::key(i < existing.size() ? existing[i] : parsed[i - existing.size()]);
  });
  std::unordered_set<dedup::Key> seen;
  seen.reserve(keys.size());
  for (std::size_t i = 0; i < existing.size(); ++i)
    seen.insert(std::move(keys[i]));

  DuplicatePlan plan;
  plan.kept.reserve(parsed.size());
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    auto& item = parsed[i];
    // Kept items join the set too, so repeats within the import are found as well as matches with
    // existing items.
    if (seen.insert(std::move(keys[existing.size() + i])).second) {
      plan.kept.push_back(std::move(item));
      continue;
    }
    // The index refers to the order of the parsed list and is recorded whether the item is skipped
    // or retitled.
    plan.duplicates.push_back(i);
    if (!add_suffix) {
      ++plan.skipped;
      continue;
    }
    // The key is computed again because the title is part of it. If "Mail" exists and two more are
    // imported, the first gets the suffix once and the second twice.
    do {
      item.title += kImportedSuffix;
    } while (!seen.insert(dedup::key(item)).second);
    ++plan.retitled;
    plan.kept.push_back(std::move(item));
  }
  return plan;
}

}  // namespace nb_import

std::size_t std::hash<nb_import::dedup::Key>::operator()(
    const nb_import::dedup::Key& key) const noexcept {
  // Uses the three text parts of the key, mixing each into the running seed so that their order
  // matters. Keys that compare equal must give equal hashes, so any change to the comparison has
  // to be matched here.
  const std::hash<std::string_view> h;
  std::size_t seed = h(key.title);
  for (const auto* part : {&key.user, &key.host})
    seed ^= h(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}
