// What the item, passkey, settings and import operations share.
#pragma once

#include <algorithm>
#include <string_view>

#include "nb_base/unicode.hpp"

#include "nb_model/item.hpp"
#include "state.hpp"

namespace nb_ffi {

// An id as any standard UUID text; otherwise Invalid "id must be a UUID".
CoreResult<nb_base::Uuid> parse_id(std::string_view text);

// Writes need an adopted primary vault: nothing is ever sealed with the placeholder key.
CoreResult<void> check_writable(const Snapshot& snapshot);

// The plaintext of a stored copy: none for a deletion or a copy without sealed parts. One that does
// not open is Internal naming the item.
CoreResult<std::optional<SecretBytes>> open_plaintext(const Snapshot& snapshot,
                                                      const nb_crypto::SymKey& vault_key,
                                                      const nb_proto::ItemRecord& record);

// The stored rows of the primary vault (none before one is adopted).
CoreResult<std::vector<nb_store::LocalItem>> primary_rows(nb_store::Store& store,
                                                          const Snapshot& snapshot);

// Every text of an item (or ItemDto) that a user or a file gives must be UTF-8, or the JSON
// writer would silently rewrite it; `what` names the item in the message.
template <class T>
CoreResult<void> check_texts(const T& item, std::string_view what) {
  using nb_base::is_valid_utf8;
  auto valid = [](const auto& text) {
    if constexpr (requires { text.view(); })
      return is_valid_utf8(text.view());
    else
      return is_valid_utf8(text);
  };
  auto all_valid = [&](const auto& list) { return std::all_of(list.begin(), list.end(), valid); };
  const char* bad = nullptr;
  if (!valid(item.title))
    bad = "title";
  else if (item.username && !valid(*item.username))
    bad = "username";
  else if (item.password && !valid(*item.password))
    bad = "password";
  else if (!all_valid(item.urls))
    bad = "URLs";
  else if (item.totp && !valid(*item.totp))
    bad = "one-time password secret";
  else if (item.notes && !valid(*item.notes))
    bad = "notes";
  else if (!all_valid(item.tags))
    bad = "tags";
  else if (item.sign_in_with &&
           (!valid(item.sign_in_with->provider) ||
            (item.sign_in_with->account && !valid(*item.sign_in_with->account))))
    bad = "sign-in provider";
  if (!bad) return {};
  return std::unexpected(CoreError::invalid(std::string(what) + bad + " must be valid UTF-8"));
}

// An item's JSON text above the largest the vault keeps is Invalid with the limit's text.
CoreResult<void> check_size(const SecretString& json);

ItemKindDto to_dto(nb_model::ItemKind kind);
nb_model::ItemKind from_dto(ItemKindDto kind);
// Takes over the item's texts.
ItemSummary summary_of(nb_model::Item item);
ItemSummary summary_of(nb_model::ItemListing&& listing);
ItemDto dto_of(const nb_model::Item& item);

}  // namespace nb_ffi
