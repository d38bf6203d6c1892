// Import into the primary vault and the encrypted export of it.
#include <variant>

#include "items.hpp"
#include "listing.hpp"
#include "nb_base/parallel.hpp"
#include "nb_engine/records.hpp"
#include "nb_import/export.hpp"
#include "nb_import/import.hpp"

namespace nb_ffi {
namespace import {

// Parses the bytes; both the bytes and the passphrase are wiped whatever the outcome.
CoreResult<nb_import::Parsed> parse_input(SecretBytes data, ImportFormat format, std::int64_t now) {
  nb_import::Format module_format;
  // There is no default branch: the exported entries have already refused a kind outside the
  // enumeration.
  switch (format.kind) {
    case ImportFormat::Kind::onePux:
      module_format = nb_import::OnePux{};
      break;
    case ImportFormat::Kind::csv:
      module_format = nb_import::Csv{};
      break;
    case ImportFormat::Kind::nimbraleEncrypted:
      // The passphrase moves into module_format, so that the wipe below reaches it.
      module_format = nb_import::NimbraleEncrypted{std::move(format.passphrase)};
      break;
  }
  auto parsed = nb_import::parse(data, module_format, now);
  // Stands before the error check so that the failing way out is covered too.
  nb_import::wipe(module_format);
  if (!parsed) return std::unexpected(CoreError::from(parsed.error()));
  return std::move(*parsed);
}

}  // namespace import

CoreResult<ImportPreview> CoreImpl::import_preview(SecretBytes data, ImportFormat format) const {
  // Comes first, so that a refusal costs no parsing.
  auto snapshot = unlocked_snapshot();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  auto parsed = import::parse_input(std::move(data), std::move(format), now());
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto existing = inner_->listing->for_duplicates(*this, *snapshot);
  if (!existing) return std::unexpected(std::move(existing.error()));
  using nb_model::ItemKind;
  auto count = [&](ItemKind kind) { return static_cast<std::uint32_t>(parsed->count(kind)); };
  // The totals are taken while the items are still in parsed, because plan_duplicates below
  // consumes them. The 0 holds the place of duplicates until then.
  ImportPreview preview{static_cast<std::uint32_t>(parsed->items.size()),
                        count(ItemKind::Login),
                        count(ItemKind::SecureNote),
                        count(ItemKind::Card),
                        count(ItemKind::Identity),
                        0,
                        parsed->attachments_skipped,
                        std::move(parsed->warnings)};
  // With false, duplicates are skipped instead of retitled, so skipped is their number. The rest
  // of the plan is thrown away and nothing is written.
  preview.duplicates =
      nb_import::plan_duplicates(std::move(parsed->items), *existing, false).skipped;
  return preview;
}

CoreResult<ImportReport> CoreImpl::import_commit(SecretBytes data, ImportFormat format,
                                                 ImportOptions options) {
  auto snapshot = unlocked_snapshot();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  // Only the commit needs this; a preview also works on a device that has no vault yet.
  if (auto r = check_writable(*snapshot); !r) return std::unexpected(std::move(r.error()));
  auto parsed = import::parse_input(std::move(data), std::move(format), now());
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto existing = inner_->listing->for_duplicates(*this, *snapshot);
  if (!existing) return std::unexpected(std::move(existing.error()));
  // True keeps duplicates under a changed title, counted in retitled; false leaves them out,
  // counted in skipped.
  auto plan = nb_import::plan_duplicates(std::move(parsed->items), *existing,
                                         options.duplicates == DuplicateHandling::addSuffix);
  existing->clear();

  const auto& account_id = snapshot->account.account_id;
  const auto& vault_id = snapshot->account.primary_vault;
  // A reference into the snapshot, which must therefore outlive the parallel loop below.
  const auto& vault_key = *snapshot->vault_key;
  const nb_base::Uuid device = device_id();
  // Every item is sealed before the first write, so that the writes cannot stop half-way for
  // anything but the store itself. Fresh random ids have no stored copy: their sequence number
  // is 1 and nothing is read back for them.
  std::vector<std::optional<CoreResult<nb_proto::ItemRecord>>> sealed(plan.kept.size());
  // The ranges may run on several threads. That works without a lock because sealed already has
  // its full size and each index touches only its own slot and its own item.
  nb_base::parallel_for(plan.kept.size(), 256, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      auto& item = plan.kept[i];
      item.id = nb_base::Uuid::v4();
      // A file may give a change time before the creation time: created 200 and modified 100
      // become 200 and 200.
      item.modified_at = std::max(item.modified_at, item.created_at);
      item.seq = 1;
      const SecretString json = item.to_json();
      if (auto r = check_size(json); !r) {
        // The failure is kept in the slot and the loop goes on; it is reported after all ranges
        // are done.
        sealed[i].emplace(std::unexpected(std::move(r.error())));
        continue;
      }
      auto record = nb_engine::seal_item_record(account_id, vault_id, vault_key, item.id,
                                                json.bytes(), device, {});
      if (!record) {
        sealed[i].emplace(std::unexpected(CoreError::from(record.error())));
        continue;
      }
      sealed[i].emplace(std::move(*record));
    }
  });
  // The opened items are no longer needed once sealed.
  plan.kept.clear();
  std::vector<nb_proto::ItemRecord> records;
  records.reserve(sealed.size());
  for (auto& r : sealed) {
    // Walks the slots by index, so the first failure in plan order is reported, whichever thread
    // met one first. The store has not been touched yet.
    if (!*r) return std::unexpected(std::move(r->error()));
    records.push_back(std::move(**r));
  }
  sealed.clear();

  // All or nothing, so that a retry does not store the file twice.
  auto committed = store_->batch([&]() -> nb_store::StoreResult<void> {
    for (const auto& record : records) {
      // No server copy is recorded, so delete_item can later remove such an item outright, as long
      // as it has not been synced.
      const nb_store::LocalItem item{record, std::nullopt, nb_store::ItemState::Pending};
      if (auto r = store_->put(vault_id, item); !r) return r;
    }
    return {};
  });
  if (!committed) return std::unexpected(CoreError::from(committed.error()));

  ImportReport report{static_cast<std::uint32_t>(records.size()),
                      plan.skipped,
                      plan.retitled,
                      parsed->attachments_skipped,
                      std::move(parsed->warnings),
                      {}};
  report.item_ids.reserve(records.size());
  // The ids follow the order of the records, which is that of plan.kept.
  for (const auto& record : records)
    report.item_ids.push_back(record.item_id.to_string());
  return report;
}

CoreResult<Bytes> CoreImpl::export_encrypted(SecretString passphrase) const {
  auto snapshot = unlocked_snapshot();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  // Deleted items are left out, and one item that does not open fails the whole export. On a
  // device without its vault the list is empty and the export still succeeds.
  auto items = primary_items(*snapshot);
  if (!items) return std::unexpected(std::move(items.error()));
  auto file = nb_import::export_file::encrypt(*items, passphrase.view(), now());
  if (!file) return std::unexpected(CoreError::from(file.error()));
  return std::move(*file);
}

}  // namespace nb_ffi
