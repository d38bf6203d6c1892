// The vault screens' shots: the item list with items, on no search results and empty.
#include <memory>

#include "nb_kit/local_key_store.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_vault/filter.hpp"
#include "nb_vault/item_list.hpp"
#include "shots.hpp"

namespace nimbrale_shots {

namespace {

using nb_kit::ItemKind;
using nb_kit::ItemSummary;

std::vector<ItemSummary> sampleItems() {
  struct Row {
    const char* title;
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
    s.id = "item-" + std::to_string(n++);
    s.title = r.title;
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
  static auto vault = std::make_shared<nb_kit_memory::MockVaultService>(
      false, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), nullptr);
  static nb_vault::ItemActions actions(nb_vault::ItemModel{
      .vault = [] { return vault; }, .save = {}, .deleteItem = {}, .deletePasskey = {}});
  return actions;
}

QWidget* itemList(std::vector<ItemSummary> items, const nb_vault::EmptyList& empty,
                  std::optional<std::string> selection) {
  auto* list = new nb_vault::VaultItemList(idleActions());
  list->setEmpty(empty);
  list->setItems(std::move(items));
  list->setSelection(std::move(selection));
  return list;
}

}  // namespace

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
}

}  // namespace nimbrale_shots
