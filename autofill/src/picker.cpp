/*
 * Collects the logins and passkeys that fit a request and shapes them into sections of rows.
 * load() asks the vault for passkeys, then for the items of each page URL, then for the whole
 * list, and publishes the result in one step. setSearch() changes only the search text; describe()
 * applies it each time it builds the rows, so typing needs no new vault call. pick() hands the
 * chosen row's value to the callback.
 */
#include "nb_autofill/picker.hpp"

#include <set>

#include <QPointer>

namespace nb_autofill {
namespace {

bool passesCodes(const nb_kit::ItemSummary& item, bool oneTimeCodesOnly) {
  return !oneTimeCodesOnly || item.hasTotp;
}

bool passesSearch(const nb_kit::ItemSummary& item, const QString& search) {
  if (search.isEmpty()) return true;
  if (QString::fromStdString(item.title).contains(search, Qt::CaseInsensitive)) return true;
  // An item without a username can match by its title alone.
  return item.username &&
         QString::fromStdString(*item.username).contains(search, Qt::CaseInsensitive);
}

PickerDescription::Row itemRow(const nb_kit::ItemSummary& item) {
  PickerDescription::Row row;
  row.objectName = "item-" + item.id;
  row.title = item.title;
  row.subtitle = item.username;
  row.favorite = item.favorite;
  row.pick = item.id;
  return row;
}

}  // namespace

CredentialPicker::CredentialPicker(std::shared_ptr<nb_kit::VaultService> vault,
                                   std::vector<std::string> pageURLs, bool oneTimeCodesOnly,
                                   std::optional<PasskeyListRequest> passkeyRequest,
                                   std::function<void(Pick)> onPick, QObject* parent)
    : QObject(parent),
      vault_(std::move(vault)),
      pageURLs_(std::move(pageURLs)),
      oneTimeCodesOnly_(oneTimeCodesOnly),
      passkeyRequest_(std::move(passkeyRequest)),
      onPick_(std::move(onPick)) {}

nb_kit::Task<void> CredentialPicker::load() {
  // The inputs are copied too, so the loop over the URLs does not depend on the picker between two
  // waits.
  const QPointer<CredentialPicker> self(this);
  const auto vault = vault_;
  const auto pageURLs = pageURLs_;
  const auto request = passkeyRequest_;
  const bool codesOnly = oneTimeCodesOnly_;

  std::vector<nb_kit::PasskeySummary> passkeys;
  if (request) {
    auto found = co_await vault->passkeysForRP(request->rpID, request->allowedCredentials);
    if (!self) co_return;
    if (found) passkeys = std::move(*found);
  }
  // Ids of the items found by URL. An item that fits two URLs is listed once, and the same set
  // keeps it out of the other items below.
  std::set<std::string> seen;
  std::vector<nb_kit::ItemSummary> found;
  for (const auto& url : pageURLs) {
    auto items = co_await vault->itemsForURL(url);
    if (!self) co_return;
    // A failed lookup skips this URL and keeps what the others found.
    if (!items) continue;
    for (auto& item : *items) {
      if (seen.insert(item.id).second) found.push_back(std::move(item));
    }
  }
  auto all = co_await vault->listItems();
  if (!self) co_return;

  State next;
  next.passkeys = std::move(passkeys);
  for (auto& item : found) {
    if (passesCodes(item, codesOnly)) next.matched.push_back(std::move(item));
  }
  if (all) {
    for (auto& item : *all) {
      if (item.kind == nb_kit::ItemKind::login && !seen.contains(item.id) &&
          passesCodes(item, codesOnly)) {
        next.others.push_back(std::move(item));
      }
    }
  }
  // Taken from the current state at the very end, so text typed while the vault was working is
  // kept.
  next.search = std::move(state_.search);
  state_ = std::move(next);
  Q_EMIT changed();
}

void CredentialPicker::setSearch(QString search) {
  state_.search = std::move(search);
  Q_EMIT changed();
}

void CredentialPicker::pick(Pick choice) {
  if (onPick_) onPick_(std::move(choice));
}

PickerDescription describe(const CredentialPicker::State& state, bool oneTimeCodesOnly,
                           const std::optional<PasskeyListRequest>& passkeyRequest) {
  PickerDescription d;
  // Passkeys are not filtered by the search text.
  if (passkeyRequest && !state.passkeys.empty()) {
    PickerDescription::Section section{"Passkeys for " + passkeyRequest->rpID, {}};
    for (const auto& passkey : state.passkeys) {
      PickerDescription::Row row;
      row.objectName = "passkey-" + passkey.userName;
      row.title = passkey.userName.empty() ? passkeyRequest->rpID : passkey.userName;
      row.subtitle = passkeyRequest->rpID;
      row.passkey = true;
      row.pick = passkey;
      section.rows.push_back(std::move(row));
    }
    d.sections.push_back(std::move(section));
  }
  PickerDescription::Section suggested{"Suggested", {}};
  for (const auto& item : state.matched) {
    if (passesSearch(item, state.search)) suggested.rows.push_back(itemRow(item));
  }
  if (!suggested.rows.empty()) d.sections.push_back(std::move(suggested));
  // The header follows the unfiltered matches: with one match hidden by the search it still reads
  // "Other items".
  PickerDescription::Section others{state.matched.empty() ? "All items" : "Other items", {}};
  for (const auto& item : state.others) {
    if (passesSearch(item, state.search)) others.rows.push_back(itemRow(item));
  }
  if (!others.rows.empty()) d.sections.push_back(std::move(others));

  // Looks at the loaded lists, not at the rows. A search that hits nothing gives no item sections
  // but no empty panel either.
  if (state.matched.empty() && state.others.empty() && state.passkeys.empty()) {
    d.empty = EmptyPanel{
        "No logins", "key",
        oneTimeCodesOnly ? "No items with one-time codes." : "Add one in the Nimbrale app."};
  }
  return d;
}

}  // namespace nb_autofill
