// The item operations on the primary vault.
#include "items.hpp"

#include "listing.hpp"

#include <algorithm>

#include "nb_base/unicode.hpp"
#include "nb_crypto/item.hpp"
#include "nb_engine/records.hpp"
#include "nb_model/url_match.hpp"
#include "nb_proto/limits.hpp"
#include "scalars.hpp"

namespace nb_ffi {

using nb_model::Item;

CoreResult<nb_base::Uuid> parse_id(std::string_view text) {
  auto id = nb_base::Uuid::parse(text);
  if (!id) return std::unexpected(CoreError::invalid("id must be a UUID"));
  return *id;
}

CoreResult<void> check_writable(const Snapshot& snapshot) {
  // A nil primary vault marks a device that has not synced yet. Writers refuse it through this
  // check, while the reading functions treat it as an empty vault.
  if (snapshot.account.primary_vault.is_nil()) {
    return std::unexpected(CoreError::invalid(
        "this device has not received its vault yet; sync once before changing items"));
  }
  return {};
}

CoreResult<std::vector<nb_store::LocalItem>> primary_rows(nb_store::Store& store,
                                                          const Snapshot& snapshot) {
  // The store is not asked for a nil vault; the caller sees no rows instead of an error.
  if (snapshot.account.primary_vault.is_nil()) return std::vector<nb_store::LocalItem>{};
  auto rows = store.list(snapshot.account.primary_vault);
  if (!rows) return std::unexpected(CoreError::from(rows.error()));
  return std::move(*rows);
}

CoreResult<void> check_size(const SecretString& json) {
  // The limit applies to the JSON before sealing, so an oversized item is refused before anything
  // is written.
  if (auto r = nb_proto::check_item_size(json.size()); !r)
    return std::unexpected(CoreError::invalid(r.error().to_string()));
  return {};
}

ItemKindDto to_dto(nb_model::ItemKind kind) {
  // The interface counts kinds from 1 and the model from 0. The two enumerations must keep the
  // same order, since only the number is carried over.
  return static_cast<ItemKindDto>(static_cast<int>(kind) + 1);
}

nb_model::ItemKind from_dto(ItemKindDto kind) {
  // Does no range check. The exported save_item has refused values outside the enumeration; a 0
  // would become -1 here.
  return static_cast<nb_model::ItemKind>(static_cast<int>(kind) - 1);
}

namespace {

std::optional<SignInWithDto> sign_in_dto(const std::optional<nb_model::SignInWith>& s) {
  if (!s) return std::nullopt;
  return SignInWithDto{s->provider, s->account};
}

std::string lower(std::string_view text) {
  // Text that cannot be lowered is used as it stands, so such tags are compared with their case.
  return nb_base::to_lower(text).value_or(std::string(text));
}

// "  ##Work   Stuff " becomes "Work Stuff": trimmed, without leading "#", white space runs
// closed up, at most 64 characters.
std::string normal_tag(std::string_view tag) {
  tag = nb_base::trim_white_space(tag);
  // Removes every leading "#", so a tag of nothing else becomes empty and normal_tags drops it.
  while (tag.starts_with('#'))
    tag.remove_prefix(1);
  std::string out;
  std::size_t i = 0;
  bool gap = false;
  while (i < tag.size()) {
    const std::size_t start = i;
    // next_scalar moves i past one whole character. The bytes from start to i are then copied
    // together, so a multi-byte character is not split.
    if (nb_base::is_white_space(next_scalar(tag, i))) {
      // A gap is only noted here and written before the next visible character. White space after
      // a removed "#", as in "# Work", therefore leaves no space in front, and a run in the middle
      // leaves one.
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    out.append(tag.substr(start, i - start));
  }
  // Cut after the clean-up, so removed characters do not count, and by characters instead of
  // bytes.
  return std::string(first_scalars(out, 64));
}

std::vector<std::string> normal_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> accepted;
  std::vector<std::string> seen;  // lower-cased
  for (const auto& raw : tags) {
    // The limit counts accepted tags, not given ones: empty tags and repeats use up no place. Tags
    // after the 32nd accepted one are dropped without an error.
    if (accepted.size() == 32) break;
    std::string tag = normal_tag(raw);
    if (tag.empty()) continue;
    // Repeats are found without regard to case, and the first spelling wins: "Work", "work" gives
    // "Work".
    std::string key = lower(tag);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(std::move(key));
    accepted.push_back(std::move(tag));
  }
  return accepted;
}

std::optional<nb_model::SignInWith> normal_sign_in(const std::optional<SignInWithDto>& given) {
  if (!given) return std::nullopt;
  return nb_model::normal_sign_in(given->provider, given->account);
}

// Makes a changed item's time move forward even when this device's clock is behind the one that
// wrote it last: now 100 and previous 250 give 251, now 300 gives 300. At the largest value it
// stays put, because adding 1 would overflow.
std::int64_t later_than(std::int64_t now, std::int64_t previous) {
  const std::int64_t next =
      previous == std::numeric_limits<std::int64_t>::max() ? previous : previous + 1;
  return std::max(now, next);
}

}  // namespace

ItemSummary summary_of(nb_model::ItemListing&& l) {
  std::optional<SignInWithDto> sign_in;
  if (l.sign_in_with)
    sign_in =
        SignInWithDto{std::move(l.sign_in_with->provider), std::move(l.sign_in_with->account)};
  return ItemSummary{l.id.to_string(),  to_dto(l.kind), std::move(l.title), std::move(l.username),
                     std::move(l.urls), l.favorite,     l.has_totp,         std::move(l.tags),
                     std::move(sign_in)};
}

ItemSummary summary_of(Item item) {
  return summary_of(nb_model::ItemListing::of(std::move(item)));
}

// Copies the fields, password included. created_at and seq have no place in the DTO, so save_item
// has to take the creation time from the stored item.
ItemDto dto_of(const Item& item) {
  return ItemDto{item.id.to_string(),
                 to_dto(item.kind),
                 item.title,
                 item.username,
                 item.password,
                 item.urls,
                 item.totp,
                 item.notes,
                 item.favorite,
                 item.tags,
                 sign_in_dto(item.sign_in_with),
                 item.modified_at};
}

// Has three outcomes: an error, an empty optional for a record with no content (deleted, or
// lacking its key or payload), and the plaintext. Callers must test both layers before using the
// value.
CoreResult<std::optional<SecretBytes>> open_plaintext(const Snapshot& snapshot,
                                                      const nb_crypto::SymKey& vault_key,
                                                      const nb_proto::ItemRecord& record) {
  if (record.deleted || !record.wrapped_item_key || !record.payload) return std::nullopt;
  auto plaintext =
      nb_crypto::open_item(snapshot.account.account_id, snapshot.account.primary_vault,
                           record.item_id, vault_key, *record.wrapped_item_key, *record.payload);
  // The keys opened the vault already: an item that does not open is damaged, not a sign of a
  // wrong password.
  if (!plaintext) {
    return std::unexpected(CoreError::internal(
        "item " + record.item_id.to_string() +
        " does not open: " + std::string(nb_crypto::message(plaintext.error()))));
  }
  return std::move(*plaintext);
}

// Passes the empty outcome of open_plaintext on, so a deleted record is not an error here either.
// Plaintext that is not a valid item is reported as Internal.
CoreResult<std::optional<Item>> CoreImpl::open_item(const Snapshot& snapshot,
                                                    const nb_crypto::SymKey& vault_key,
                                                    const nb_proto::ItemRecord& record) const {
  auto plaintext = open_plaintext(snapshot, vault_key, record);
  if (!plaintext) return std::unexpected(std::move(plaintext.error()));
  if (!*plaintext) return std::nullopt;
  auto item = Item::from_json(**plaintext);
  if (!item) return std::unexpected(CoreError::from(item.error()));
  return std::move(*item);
}

namespace {

// Steps shared by every writer once the item is final: the sequence number, sealing, the
// history entry and the pending copy. Runs inside the batch that read `row`.
CoreResult<void> seal_and_store(const CoreImpl& core, const Snapshot& snapshot,
                                const nb_crypto::SymKey& vault_key, Item& item,
                                const std::optional<nb_store::LocalItem>& row, std::int64_t now) {
  auto& store = *core.store();
  const auto& account_id = snapshot.account.account_id;
  const auto& vault_id = snapshot.account.primary_vault;
  // Asked inside the batch, so no other writer can take the same number between this and the
  // write.
  auto seq = nb_engine::next_local_version(store, account_id, vault_id, vault_key, item.id);
  if (!seq) return std::unexpected(CoreError::from(seq.error()));
  item.seq = *seq;
  std::optional<nb_proto::ItemRecord> record;
  {
    // The inner block ends the life of the plain JSON before the store is written to.
    const SecretString json = item.to_json();
    if (auto r = check_size(json); !r) return r;
    auto sealed = nb_engine::seal_item_record(account_id, vault_id, vault_key, item.id,
                                              json.bytes(), snapshot.device_id, {});
    if (!sealed) return std::unexpected(CoreError::from(sealed.error()));
    record = std::move(*sealed);
  }
  // History receives the previous copy still sealed, as it lay in the row. A new item or a deleted
  // row has no content to keep and adds no entry.
  if (row && !row->current.deleted && row->current.wrapped_item_key && row->current.payload) {
    const nb_store::HistoryEntry history{row->current.revision, *row->current.wrapped_item_key,
                                         *row->current.payload, now};
    if (auto r = store.push_history(vault_id, item.id, history); !r)
      return std::unexpected(CoreError::from(r.error()));
  }
  // An error from here goes back to the enclosing batch, which undoes the history entry as well.
  if (auto r = store.put_pending(vault_id, *record); !r)
    return std::unexpected(CoreError::from(r.error()));
  return {};
}

}  // namespace

// For callers that are already in a batch and have read row in it. With a row the change time is
// moved past the one the item carries; without one the item's own time is kept.
CoreResult<void> CoreImpl::store_item(const Snapshot& snapshot, const nb_crypto::SymKey& vault_key,
                                      Item item, const std::optional<nb_store::LocalItem>& row) {
  if (auto r = check_writable(snapshot); !r) return r;
  const std::int64_t now = this->now();
  if (row) item.modified_at = later_than(now, item.modified_at);
  return seal_and_store(*this, snapshot, vault_key, item, row, now);
}

CoreResult<std::vector<Item>> CoreImpl::primary_items(const Snapshot& snapshot) const {
  auto rows = primary_rows(*store_, snapshot);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<Item> items;
  items.reserve(rows->size());
  for (const auto& row : *rows) {
    // One item that does not open fails the whole list, while deleted rows are passed over.
    auto item = open_item(snapshot, *snapshot.vault_key, row.current);
    if (!item) return std::unexpected(std::move(item.error()));
    if (*item) items.push_back(std::move(**item));
  }
  return items;
}

CoreResult<ItemList> CoreImpl::list_items() const {
  auto snapshot = unlocked_snapshot();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return inner_->listing->list(*this, *snapshot);
}

CoreResult<ItemDto> CoreImpl::get_item(std::string_view id_text) const {
  // The id is parsed before the lock is looked at, so a malformed id gives Invalid even on a
  // locked core. save_item does it the other way round.
  auto id = parse_id(id_text);
  if (!id) return std::unexpected(std::move(id.error()));
  auto snapshot = unlocked_snapshot();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  if (snapshot->account.primary_vault.is_nil()) return std::unexpected(CoreError::NotFound{});
  auto row = store_->get(snapshot->account.primary_vault, *id);
  if (!row) return std::unexpected(CoreError::from(row.error()));
  if (!*row) return std::unexpected(CoreError::NotFound{});
  auto item = open_item(*snapshot, *snapshot->vault_key, (*row)->current);
  if (!item) return std::unexpected(std::move(item.error()));
  // The row of a deleted item may still be in the store; to the caller it is as absent as one that
  // never existed.
  if (!*item) return std::unexpected(CoreError::NotFound{});
  return dto_of(**item);
}

CoreResult<std::string> CoreImpl::save_item(ItemDto dto) {
  auto snapshot = unlocked_snapshot();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  const std::int64_t now = this->now();
  nb_base::Uuid id = nb_base::Uuid::v4();
  // An empty id asks for a new item and keeps the random one made above.
  if (!dto.id.empty()) {
    auto parsed = parse_id(dto.id);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    id = *parsed;
  }
  // The texts are checked before the batch opens, so a bad one costs no store access.
  if (auto r = check_texts(dto, ""); !r) return std::unexpected(std::move(r.error()));
  if (auto r = check_writable(*snapshot); !r) return std::unexpected(std::move(r.error()));
  const auto& vault_key = *snapshot->vault_key;

  // The row is read and the new copy written in one batch: a pulled record or another save
  // that came between them would be overwritten, and missing from history.
  auto saved = store_->batch([&]() -> CoreResult<void> {
    std::optional<nb_store::LocalItem> row;
    std::optional<Item> opened;
    if (!dto.id.empty()) {
      auto stored = store_->get(snapshot->account.primary_vault, id);
      if (!stored) return std::unexpected(CoreError::from(stored.error()));
      if (*stored) {
        auto item = open_item(*snapshot, vault_key, (*stored)->current);
        if (!item) return std::unexpected(std::move(item.error()));
        // The row counts only if it has content. Saving over a deleted item leaves both optionals
        // empty, so it starts as a new item under the old id and adds no history entry. An id the
        // store does not know takes the same path and is not an error.
        if (*item) {
          opened = std::move(*item);
          row = std::move(*stored);
        }
      }
    }
    Item item;
    if (opened) {
      // Starts from the stored item so that what the DTO does not carry, such as created_at,
      // survives the save.
      item = std::move(*opened);
    } else {
      item.id = id;
      item.created_at = now;
      item.modified_at = now;
      // Only a starting value: seal_and_store replaces it with the next number for this id, which
      // matters when the id was used before.
      item.seq = 1;
    }
    item.kind = from_dto(dto.kind);
    item.title = std::move(dto.title);
    item.username = std::move(dto.username);
    item.password = std::move(dto.password);
    item.urls = std::move(dto.urls);
    item.totp = std::move(dto.totp);
    item.notes = std::move(dto.notes);
    item.favorite = dto.favorite;
    item.tags = normal_tags(dto.tags);
    item.sign_in_with = normal_sign_in(dto.sign_in_with);
    // An edit always moves past the stored change time, as later_than explains; a new item takes
    // the clock as it is.
    item.modified_at = row ? later_than(now, item.modified_at) : now;
    return seal_and_store(*this, *snapshot, vault_key, item, row, now);
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  return id.to_string();
}

CoreResult<void> CoreImpl::delete_item(std::string_view id_text) {
  auto id = parse_id(id_text);
  if (!id) return std::unexpected(std::move(id.error()));
  auto snapshot = unlocked_snapshot();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  if (auto r = check_writable(*snapshot); !r) return r;
  const auto& account_id = snapshot->account.account_id;
  const auto& vault_id = snapshot->account.primary_vault;
  const auto& vault_key = *snapshot->vault_key;
  // One batch, as in save_item.
  return store_->batch([&]() -> CoreResult<void> {
    auto row = store_->get(vault_id, *id);
    if (!row) return std::unexpected(CoreError::from(row.error()));
    // Deleting twice answers NotFound the second time and leaves the first tombstone alone.
    if (!*row || (*row)->current.deleted) return std::unexpected(CoreError::NotFound{});
    if (!(*row)->base) {
      // Never reached the server: nothing to tell it.
      if (auto r = store_->remove(vault_id, *id); !r)
        return std::unexpected(CoreError::from(r.error()));
      return {};
    }
    auto seq = nb_engine::next_local_version(*store_, account_id, vault_id, vault_key, *id);
    if (!seq) return std::unexpected(CoreError::from(seq.error()));
    auto tombstone = nb_engine::seal_tombstone(account_id, vault_id, vault_key, *id, *seq,
                                               (*row)->current.updated_by, now());
    if (!tombstone) return std::unexpected(CoreError::from(tombstone.error()));
    // The tombstone replaces the item as a pending change, so that the next sync can tell the
    // server of the deletion.
    if (auto r = store_->put_pending(vault_id, *tombstone); !r)
      return std::unexpected(CoreError::from(r.error()));
    return {};
  });
}

CoreResult<std::vector<ItemDto>> CoreImpl::item_history(std::string_view id_text) const {
  auto id = parse_id(id_text);
  if (!id) return std::unexpected(std::move(id.error()));
  auto snapshot = unlocked_snapshot();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  // No vault means no history: an empty list, where get_item answers NotFound.
  if (snapshot->account.primary_vault.is_nil()) return std::vector<ItemDto>{};
  auto entries = store_->history(snapshot->account.primary_vault, *id);
  if (!entries) return std::unexpected(CoreError::from(entries.error()));
  std::vector<ItemDto> out;
  for (auto& entry : *entries) {
    // A history entry holds only the sealed content, so a record is built around it to reuse
    // open_item. The writer and the time are fillers; opening does not read them.
    const nb_proto::ItemRecord record{.item_id = *id,
                                      .revision = entry.revision,
                                      .wrapped_item_key = std::move(entry.wrapped_item_key),
                                      .payload = std::move(entry.payload),
                                      .updated_by = nb_base::Uuid::nil(),
                                      .updated_at = {}};
    auto item = open_item(*snapshot, *snapshot->vault_key, record);
    // One entry that does not open fails the whole history.
    if (!item) return std::unexpected(std::move(item.error()));
    if (*item) out.push_back(dto_of(**item));
  }
  return out;
}

CoreResult<std::vector<ItemSummary>> CoreImpl::items_for_url(std::string_view page_url) const {
  auto snapshot = unlocked_snapshot();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return inner_->listing->for_url(*this, *snapshot, page_url);
}

}  // namespace nb_ffi
