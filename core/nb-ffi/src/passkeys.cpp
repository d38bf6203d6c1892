// Passkeys: WebAuthn credentials kept inside login items of the primary vault.
#include <algorithm>

#include "items.hpp"
#include "nb_model/passkey.hpp"

namespace nb_ffi {
namespace {

using nb_model::Item;
using nb_model::Passkey;

// Keeps passkeys inside the items of the primary vault and registers, signs with, lists and
// removes them there. There is no index by credential or site: open_all opens the vault's items
// from a snapshot of the unlocked state, and lookups scan the result and compare bytes. That makes
// an unlocked vault a precondition of the public operations. The two that change an item also
// check that the account is writable, then read the item and store it again inside one store
// batch, handing store_item the row the item came from.
struct Opened {
  Item item;
  nb_store::LocalItem row;
};

// Every live item of the primary vault with its row, in the store's order.
CoreResult<std::vector<Opened>> open_all(const CoreImpl& core, const Snapshot& snapshot) {
  auto rows = primary_rows(*core.store(), snapshot);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<Opened> out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    // Opening has three outcomes: an error ends the whole scan, an empty result means the row
    // holds no live item and is skipped, and an item is kept with its row. One item that fails to
    // open therefore fails the lookup or listing that asked for the scan.
    auto item = core.open_item(snapshot, *snapshot.vault_key, row.current);
    if (!item) return std::unexpected(std::move(item.error()));
    if (*item) out.push_back({std::move(**item), std::move(row)});
  }
  return out;
}

// Passing both ends to std::equal makes the lengths count too: a credential id that is merely the
// beginning of another does not match, and two empty ones are equal.
bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Decides which passkey a new one replaces. Both the site and the user handle must agree; the user
// name plays no part, so a renamed user still matches, while two handles on one site stay apart.
bool same_user(const Passkey& a, const Passkey& b) {
  return a.rp_id == b.rp_id && same_bytes(a.user_handle, b.user_handle);
}

PasskeySummary summary_of(const Item& item, const Passkey& p) {
  return PasskeySummary{item.id.to_string(),
                        Bytes(p.credential_id.begin(), p.credential_id.end()),
                        std::string(p.rp_id.view()),
                        Bytes(p.user_handle.begin(), p.user_handle.end()),
                        std::string(p.user_name.view()),
                        p.created_at};
}

// The first item holding a passkey with that credential id.
Opened* holding(std::vector<Opened>& all, std::span<const std::uint8_t> credential_id) {
  for (auto& o : all) {
    for (const auto& p : o.item.passkeys) {
      if (same_bytes(p.credential_id, credential_id)) return &o;
    }
  }
  return nullptr;
}

// Callers run this before they take a snapshot, so a malformed id is reported as such even while
// the vault is locked.
CoreResult<void> checked_rp_id(std::string_view rp_id) {
  if (auto r = nb_model::validate_rp_id(rp_id); !r)
    return std::unexpected(CoreError::from(r.error()));
  return {};
}

}  // namespace

// Input checks, key generation and the registration data come before the batch, so a failure in
// them leaves the store untouched. Inside the batch the one write is the last step, after each
// check that can still fail.
CoreResult<PasskeyRegistration> CoreImpl::create_passkey(std::string rp_id, Bytes user_handle,
                                                         std::string user_name,
                                                         Bytes client_data_hash,
                                                         std::optional<std::string> item_id) {
  if (client_data_hash.size() != 32)
    return std::unexpected(CoreError::invalid("client data hash must be 32 bytes"));
  auto snapshot = unlocked_snapshot();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  const std::int64_t now = this->now();
  auto passkey = nb_model::generate(rp_id, user_handle, user_name, now);
  if (!passkey) return std::unexpected(CoreError::from(passkey.error()));
  if (!nb_base::is_valid_utf8(user_name))
    return std::unexpected(CoreError::invalid("user name must be valid UTF-8"));
  // Must be built before the batch, which moves the passkey into its item.
  auto registration = nb_model::registration(*passkey);
  if (!registration) return std::unexpected(CoreError::from(registration.error()));
  if (auto r = check_writable(*snapshot); !r) return std::unexpected(std::move(r.error()));
  const auto& vault_key = *snapshot->vault_key;

  std::optional<nb_base::Uuid> target;
  if (item_id) {
    auto id = parse_id(*item_id);
    if (!id) return std::unexpected(std::move(id.error()));
    target = *id;
  }

  // The holding item is chosen and written in one batch, so that no other write of it comes
  // between the two.
  std::string holder;
  auto stored = store_->batch([&]() -> CoreResult<void> {
    std::optional<Item> item;
    std::optional<nb_store::LocalItem> row;
    // With an item id the caller picks the holder: it must exist in the primary vault, still open
    // as an item, and be a login.
    if (target) {
      auto found = store_->get(snapshot->account.primary_vault, *target);
      if (!found) return std::unexpected(CoreError::from(found.error()));
      if (!*found) return std::unexpected(CoreError::NotFound{});
      auto opened = open_item(*snapshot, vault_key, (*found)->current);
      if (!opened) return std::unexpected(std::move(opened.error()));
      if (!*opened) return std::unexpected(CoreError::NotFound{});
      if ((*opened)->kind != nb_model::ItemKind::Login)
        return std::unexpected(CoreError::invalid("passkeys can only be added to login items"));
      item = std::move(**opened);
      row = std::move(*found);
    } else {
      // Without an item id, the first item in store order that has a passkey for the same site and
      // user is taken. Registering again thus renews that passkey in place and adds no second
      // item.
      auto all = open_all(*this, *snapshot);
      if (!all) return std::unexpected(std::move(all.error()));
      for (auto& o : *all) {
        const bool holds = std::any_of(o.item.passkeys.begin(), o.item.passkeys.end(),
                                       [&](const Passkey& p) { return same_user(p, *passkey); });
        if (holds) {
          item = std::move(o.item);
          row = std::move(o.row);
          break;
        }
      }
    }
    // No holder was found, so a new login is made from the site's id. The row stays empty, which
    // is how store_item is told that nothing stored precedes it.
    if (!item) {
      item = Item::create(rp_id, now);
      item->urls = {"https://" + rp_id};
    }
    // Fills a gap only: a user name already in the item is kept, and an empty new one changes
    // nothing.
    if ((!item->username || item->username->empty()) && !user_name.empty())
      item->username = user_name;
    // The old passkey of this user goes before the new one is added, so the item ends with exactly
    // one for that site and handle. Other items are not touched.
    std::erase_if(item->passkeys, [&](const Passkey& p) { return same_user(p, *passkey); });
    item->passkeys.push_back(std::move(*passkey));
    // Read here because the next line moves the item away.
    holder = item->id.to_string();
    return store_item(*snapshot, vault_key, std::move(*item), row);
  });
  if (!stored) return std::unexpected(std::move(stored.error()));
  auto& data = *registration;
  return PasskeyRegistration{holder,
                             std::move(data.credential_id),
                             std::move(data.cose_public_key),
                             std::move(data.public_key_spki),
                             std::move(data.authenticator_data),
                             std::move(data.attestation_object)};
}

// The credential id alone picks the passkey; the site id and the hash go on to the signing.
// Nothing is written back to the store.
CoreResult<PasskeyAssertion> CoreImpl::get_assertion(Bytes credential_id, std::string rp_id,
                                                     Bytes client_data_hash) const {
  if (auto r = checked_rp_id(rp_id); !r) return std::unexpected(std::move(r.error()));
  auto snapshot = unlocked_snapshot();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  auto all = open_all(*this, *snapshot);
  if (!all) return std::unexpected(std::move(all.error()));
  const Opened* found = holding(*all, credential_id);
  if (!found) return std::unexpected(CoreError::NotFound{});
  const auto& passkeys = found->item.passkeys;
  // The result can be dereferenced without a check, because holding returned this item for having
  // a passkey with that very id.
  const Passkey& passkey = *std::find_if(passkeys.begin(), passkeys.end(), [&](const Passkey& p) {
    return same_bytes(p.credential_id, credential_id);
  });
  auto signed_data = nb_model::assertion(passkey, rp_id, client_data_hash);
  if (!signed_data) return std::unexpected(CoreError::from(signed_data.error()));
  PasskeySummary s = summary_of(found->item, passkey);
  return PasskeyAssertion{std::move(s.item_id),
                          std::move(s.credential_id),
                          std::move(s.rp_id),
                          std::move(s.user_handle),
                          std::move(s.user_name),
                          std::move(signed_data->authenticator_data),
                          std::move(signed_data->signature)};
}

namespace {

// The summaries of the stored passkeys that `keep` accepts, in scan order.
template <class Keep>
CoreResult<std::vector<PasskeySummary>> summaries(const CoreImpl& core, Keep keep) {
  // The filter sees passkeys only after the whole vault has been opened, so a narrow query costs
  // as much as a full listing.
  auto snapshot = core.unlocked_snapshot();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  auto all = open_all(core, *snapshot);
  if (!all) return std::unexpected(std::move(all.error()));
  std::vector<PasskeySummary> out;
  for (const auto& o : *all) {
    for (const auto& p : o.item.passkeys) {
      if (keep(p)) out.push_back(summary_of(o.item, p));
    }
  }
  return out;
}

}  // namespace

CoreResult<std::vector<PasskeySummary>> CoreImpl::list_passkeys() const {
  return summaries(*this, [](const Passkey&) { return true; });
}

CoreResult<std::vector<PasskeySummary>> CoreImpl::passkeys_for_rp(
    std::string rp_id, std::vector<Bytes> allow_credentials) const {
  if (auto r = checked_rp_id(rp_id); !r) return std::unexpected(std::move(r.error()));
  auto out = summaries(*this, [&](const Passkey& p) {
    // The site ids must be equal as text; a parent or subdomain does not match. An empty list of
    // allowed credentials sets no limit, as in WebAuthn, where the user then chooses among the
    // site's passkeys.
    if (p.rp_id.view() != rp_id) return false;
    return allow_credentials.empty() ||
           std::any_of(allow_credentials.begin(), allow_credentials.end(),
                       [&](const Bytes& c) { return same_bytes(c, p.credential_id); });
  });
  if (!out) return out;
  // Names ascend by byte value, and under one name the newest comes first. For example b/300,
  // a/100, a/200 becomes a/200, a/100, b/300. Full ties keep the scan order.
  std::stable_sort(out->begin(), out->end(), [](const PasskeySummary& a, const PasskeySummary& b) {
    if (a.user_name != b.user_name) return a.user_name < b.user_name;
    return a.created_at > b.created_at;
  });
  return out;
}

CoreResult<void> CoreImpl::delete_passkey(Bytes credential_id) {
  auto snapshot = unlocked_snapshot();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  if (auto r = check_writable(*snapshot); !r) return r;
  // Found and written in one batch, as in create_passkey.
  return store_->batch([&]() -> CoreResult<void> {
    auto all = open_all(*this, *snapshot);
    if (!all) return std::unexpected(std::move(all.error()));
    Opened* found = holding(*all, credential_id);
    // An unknown id is an error, so deleting the same passkey twice gives NotFound the second
    // time.
    if (!found) return std::unexpected(CoreError::NotFound{});
    // The item itself stays, even when this was its last passkey.
    std::erase_if(found->item.passkeys,
                  [&](const Passkey& p) { return same_bytes(p.credential_id, credential_id); });
    return store_item(*snapshot, *snapshot->vault_key, std::move(found->item), found->row);
  });
}

}  // namespace nb_ffi
