// The vault screens' shots: the item list with items, on no search results and empty.
#include <memory>

#include <qcoro/qcorotask.h>
#include <QCoreApplication>

#include "nb_design/rows.hpp"
#include "nb_kit/local_key_store.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_vault/detail_view.hpp"
#include "nb_vault/edit_view.hpp"
#include "nb_vault/filter.hpp"
#include "nb_vault/item_list.hpp"
#include "nb_vault/settings.hpp"
#include "nb_vault/settings_view.hpp"
#include "nb_vault/settings_window.hpp"
#include "nb_vault/vault_window.hpp"
#include "shots.hpp"

namespace nimbrale_shots {

namespace {

using nb_kit::ItemKind;
using nb_kit::ItemSummary;

// Row order matters beyond this function: "item-2" names the third row (Amazon), and the detail
// shots pick rows by position, 0 for GitHub and 4 for Home Wi-Fi. Insert new rows at the end, or
// adjust those shots.
std::vector<ItemSummary> sampleItems() {
  struct Row {
    const char* title;
    // Null for a row without a username; the summary's username then stays unset.
    const char* username;
    ItemKind kind;
    bool favorite;
    std::vector<std::string> tags;
  };
  const Row rows[] = {
      {"GitHub", "ann.dev", ItemKind::login, true, {"work"}},
      {"Bank of Alder", "ann.lindqvist", ItemKind::login, true, {"finance"}},
      {"Amazon", "ann@example.com", ItemKind::login, false, {"shopping"}},
      {"Figma", "ann@studio.example", ItemKind::login, false, {"work"}},
      {"Home Wi-Fi", nullptr, ItemKind::secureNote, false, {"home"}},
      {"Passport", nullptr, ItemKind::identity, false, {}},
      {"Visa Debit", "•••• 4242", ItemKind::card, false, {"finance"}},
      {"Zoom", "ann@studio.example", ItemKind::login, false, {"work"}},
  };
  std::vector<ItemSummary> items;
  int n = 0;
  for (const auto& r : rows) {
    ItemSummary s;
    // Counts from zero in row order, giving item-0 to item-7. SampleVault ignores these ids and
    // uses the ones its service gives.
    s.id = "item-" + std::to_string(n++);
    s.title = r.title;
    // Building a std::string from a null pointer is undefined, so the null rows must skip this
    // assignment.
    if (r.username) s.username = r.username;
    s.kind = r.kind;
    s.favorite = r.favorite;
    s.tags = r.tags;
    items.push_back(std::move(s));
  }
  return items;
}

// Shots only draw; the actions are never run.
nb_vault::ItemActions& idleActions() {
  // Static storage lets the lambda below return the vault without capturing it, and keeps both
  // objects alive after the function has returned a reference to the actions.
  static auto vault = std::make_shared<nb_kit_memory::MockVaultService>(
      false, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), nullptr);
  static nb_vault::ItemActions actions(nb_vault::ItemModel{
      .vault = [] { return vault; }, .save = {}, .deleteItem = {}, .deletePasskey = {}});
  return actions;
}

// Builds the list alone, without a window around it. The selection is an id from sampleItems(),
// such as "item-2", or empty for no selection. No parent is given here, so the widget passes to
// the caller.
QWidget* itemList(std::vector<ItemSummary> items, const nb_vault::EmptyList& empty,
                  std::optional<std::string> selection) {
  auto* list = new nb_vault::VaultItemList(idleActions());
  list->setEmpty(empty);
  list->setItems(std::move(items));
  list->setSelection(std::move(selection));
  return list;
}

// A vault of sample items on the in-memory service, for the window and the detail.
struct SampleVault {
  // Members are initialised in the order they are declared, so the vault exists before the
  // constructor's body fills it.
  std::shared_ptr<nb_kit_memory::MockVaultService> vault =
      std::make_shared<nb_kit_memory::MockVaultService>(
          true, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), nullptr);
  // The service's own summaries, listed once at the end of the constructor; later changes to the
  // vault do not show up here.
  std::vector<ItemSummary> items;
  // Ids given by the service, in the order of sampleItems(): ids[0] is GitHub and ids[4] is Home
  // Wi-Fi. Look items up through this rather than by their place in `items`, whose order is the
  // service's.
  std::vector<std::string> ids;
  std::shared_ptr<nb_kit::Defaults> scene = std::make_shared<nb_kit::MemoryDefaults>();
  // The lambda holds `this`, so a copied or moved SampleVault would leave its actions pointing at
  // the old object. The one instance stays in place as a static in sample().
  nb_vault::ItemActions actions{nb_vault::ItemModel{
      .vault = [this] { return vault; }, .save = {}, .deleteItem = {}, .deletePasskey = {}}};

  SampleVault() {
    const auto demo = QCoro::waitFor(vault->listItems());
    // The service starts with demonstration items; they are deleted so that the windows show the
    // sample rows alone.
    for (const auto& old : *demo)
      (void)QCoro::waitFor(vault->deleteItem(old.id));
    for (const auto& s : sampleItems()) {
      nb_kit::ItemDetail d;
      d.title = s.title;
      d.username = s.username;
      d.kind = s.kind;
      d.favorite = s.favorite;
      d.tags = s.tags;
      // Only logins get a password and addresses. The title becomes the host label, so "Bank of
      // Alder" gives "bankofalder".
      if (s.kind == ItemKind::login) {
        d.password = nb_kit::SecretString("c0rrect-Horse-7!battery");
        d.urls = {"https://" + lower(s.title) + ".example.com", "https://www.example.org/login"};
      }
      // Matched by title, so renaming that row would take the one-time code out of the shots that
      // show item 0.
      if (s.title == "GitHub") d.totp = nb_kit::SecretString("JBFHX9CSUMMI2IFV");
      if (s.kind == ItemKind::secureNote)
        d.notes = nb_kit::SecretString("Network: Alder-5G\nThe router is in the hall cupboard.");
      // The service chooses the id when it saves, and recording it on each turn keeps ids[i] in
      // step with row i.
      ids.push_back(*QCoro::waitFor(vault->save(std::move(d))));
    }
    // The passkey step needs ids[0], so it comes after the loop, and it comes before the final
    // listing so that the summaries are read from the finished vault.
    const nb_kit::Bytes hash(32, 7);
    (void)QCoro::waitFor(vault->createPasskey("github.com", {1, 2, 3}, "ann.dev", hash, ids[0]));
    items = *QCoro::waitFor(vault->listItems());
  }
  // Keeps letters and digits only, in lower case, so that a title with spaces can serve in a host
  // name. The casts to unsigned char are needed because the character functions are undefined for
  // negative values.
  static std::string lower(std::string s) {
    std::string out;
    for (char c : s)
      if (std::isalnum(static_cast<unsigned char>(c)))
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
  }
};

// Built on first use, not at program start, because the constructor waits on tasks with the event
// loop turning. Every later call returns the same vault, so what one shot changes in it, the scene
// included, is there for the next.
SampleVault& sample() {
  static SampleVault vault;
  return vault;
}

// The selection reaches the window through the scene's stored key, while filter and search are
// applied to the finished window. With `empty` set, the window is given no items though the sample
// vault remains full.
QWidget* vaultWindow(std::optional<std::string> selection,
                     std::optional<nb_vault::VaultFilter> filter, QString search,
                     bool empty = false) {
  auto& s = sample();
  // Static because the items lambda returns a reference to it after this function has ended.
  static const std::vector<ItemSummary> none;
  if (selection) {
    s.scene->set(nb_vault::VaultWindow::kSelectionKey, *selection);
  } else {
    // The scene is shared between shots; without this, a window without a selection would find the
    // id stored by an earlier shot.
    s.scene->remove(nb_vault::VaultWindow::kSelectionKey);
  }
  // `empty` is captured by value since the window calls the lambda later; `s` refers to a static
  // and may be captured by reference. The explicit return type keeps the items lambda from
  // returning a copy.
  nb_vault::VaultSource source{
      .items = [empty, &s]() -> const std::vector<ItemSummary>& { return empty ? none : s.items; },
      .serverURL = [] { return std::string("https://vault.example.com"); },
      .sync = nullptr,
      .lock = [] {},
      .scene = s.scene,
      .statusFooter = {},
      .openSettings = {},
  };
  auto* window = new nb_vault::VaultWindow(source, s.actions);
  if (filter) window->setFilter(filter);
  if (!search.isEmpty()) window->setSearch(search);
  return window;
}

// Settings of a signed-in computer with system authentication, unlocked or locked; the sync
// screens' sections are theirs to show.
QWidget* settings(bool locked) {
  // Static, so the unlocked and the locked shot share the same two stores.
  static const auto standard = std::make_shared<nb_kit::MemoryDefaults>();
  static const auto shared = std::make_shared<nb_kit::MemoryDefaults>();
  // Getters give fixed answers and setters drop what they receive, so operating a control changes
  // nothing in this source. Only `locked` differs between the two shots; it is captured by value
  // because the lambdas outlive the call.
  nb_vault::SettingsSource source{
      .isLocked = [locked] { return locked; },
      .biometricUnlockEnabled = [] { return true; },
      .biometryAvailable = [] { return true; },
      .biometryName = [] { return QStringLiteral("system authentication"); },
      .serverURL = [] { return std::string("https://vault.example.com"); },
      .policy =
          [] {
            return nb_kit_flows::AutoLockPolicy{
                nb_kit_flows::AutoLockPolicy::IdleTimeout::tenMinutes, true};
          },
      .setPolicy = [](nb_kit_flows::AutoLockPolicy) {},
      .recheckInterval = [] { return nb_kit::PasswordRecheck::Interval::fourteenDays; },
      .setRecheckInterval = [](nb_kit::PasswordRecheck::Interval) {},
      .errorMessage = [] { return std::optional<std::string>(); },
      .setErrorMessage = [](std::optional<std::string>) {},
      .standardDefaults = standard,
      .sharedDefaults = shared,
      .setThemeSync = [](bool) -> nb_kit::Task<void> { co_return; },
      .pushThemeToVault = []() -> nb_kit::Task<void> { co_return; },
      .setBiometricUnlock = [](bool) -> nb_kit::Task<void> { co_return; },
      .lock = [] {},
      .signOutDevice = [](bool) -> nb_kit::Task<std::optional<std::string>> {
        co_return std::nullopt;
      },
      .deleteAccount = [](nb_kit::SecretString) -> nb_kit::Task<std::optional<std::string>> {
        co_return std::nullopt;
      },
      .syncSection = {},
      .browserSection = {},
      .importExportSection = {},
      .emergencyKitSection =
          [locked](const nb_vault::SettingsPush&) { return emergencyKitSection(locked); },
  };
  return new nb_vault::SettingsWindow(std::move(source));
}

// The index is a row position in sampleItems(), turned into the service's id through
// SampleVault::ids.
QWidget* detail(std::size_t index, bool reveal) {
  auto& s = sample();
  auto* column = new nb_vault::ItemDetailColumn(s.actions);
  column->setSelection(s.ids[index]);
  if (reveal) {
    // The password row is looked up when the item has loaded, not when the column is built. The
    // view is also the connection's context object, so the connection ends with it.
    QObject::connect(column->detail(), &nb_vault::ItemDetailView::loaded, column->detail(),
                     [view = column->detail()] {
                       // The row may be null, as for an item without a password.
                       if (view->passwordRow()) view->passwordRow()->setRevealed(true);
                     });
  }
  return column;
}

}  // namespace

// Registers a name, a size and a builder for each shot. Nothing is built here: the sample vault is
// first made when a builder that uses it runs.
void addVaultShots(std::vector<Shot>& shots) {
  shots.push_back({"vault-list", {320, 560}, [] {
                     return itemList(sampleItems(), nb_vault::emptyList("", true, std::nullopt),
                                     "item-2");
                   }});
  shots.push_back({"vault-list-no-results", {320, 400}, [] {
                     return itemList({}, nb_vault::emptyList("zebra", true, std::nullopt), {});
                   }});
  shots.push_back({"vault-list-empty", {320, 400}, [] {
                     return itemList({}, nb_vault::emptyList("", false, std::nullopt), {});
                   }});
  shots.push_back(
      {"vault-window", {1180, 720}, [] { return vaultWindow(sample().ids[0], std::nullopt, {}); }});
  // The last argument swaps in the empty list; the sample vault itself is not touched.
  shots.push_back({"vault-window-empty", {1180, 720}, [] {
                     return vaultWindow(std::nullopt, std::nullopt, {}, true);
                   }});
  // The items are all handed over, but "zebra" occurs in no sample title, username or tag.
  shots.push_back({"vault-window-no-results", {1180, 720}, [] {
                     return vaultWindow(std::nullopt, std::nullopt, "zebra");
                   }});
  // Three of the eight rows carry this tag: GitHub, Figma and Zoom.
  shots.push_back({"vault-window-tag", {1180, 720}, [] {
                     return vaultWindow(std::nullopt, nb_vault::VaultFilter::tag("work"), {});
                   }});
  shots.push_back({"item-detail-login", {640, 820}, [] { return detail(0, false); }});
  shots.push_back({"item-detail-revealed", {640, 820}, [] { return detail(0, true); }});
  // Row 4, Home Wi-Fi, is the only secure note and the only item saved with notes.
  shots.push_back({"item-detail-note", {640, 500}, [] { return detail(4, false); }});
  shots.push_back({"item-edit", {520, 760}, [] {
                     auto& s = sample();
                     // The edit view takes a complete item, so the load is waited for before the
                     // sheet is made.
                     auto item = QCoro::waitFor(s.vault->item(s.ids[0]));
                     auto* sheet = new nb_vault::ItemEditView(*item, s.actions, {}, nullptr,
                                                              nb_kit::Tags::all(s.items));
                     // Clears the window type, so that the sheet can be drawn as an ordinary
                     // widget and not as a window of its own.
                     sheet->setWindowFlags(Qt::Widget);
                     return static_cast<QWidget*>(sheet);
                   }});
  shots.push_back({"settings", {460, 1180}, [] { return settings(false); }});
  shots.push_back({"settings-locked", {460, 1180}, [] { return settings(true); }});
  shots.push_back({"delete-account", {460, 380}, [] {
                     auto* sheet = new nb_vault::DeleteAccountSheet({});
                     sheet->setWindowFlags(Qt::Widget);
                     return static_cast<QWidget*>(sheet);
                   }});
  shots.push_back({"theme-swatches", {460, 110}, [] {
                     return new nb_vault::ThemeSwatches(nb_design::NBColorTheme::crimson, {});
                   }});
}

}  // namespace nimbrale_shots
