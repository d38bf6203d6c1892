// What the vault window's sidebar selects and what the content column then lists: the six item
// categories, the filter of a category or a tag, the search over the items, the sidebar's rows
// with their badges, the account footer and the empty states. Display-free.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "nb_kit/model.hpp"

namespace nb_vault {

enum class VaultCategory : std::uint8_t { all, favorites, logins, secureNotes, cards, identities };
inline constexpr std::array kAllCategories = {VaultCategory::all,    VaultCategory::favorites,
                                              VaultCategory::logins, VaultCategory::secureNotes,
                                              VaultCategory::cards,  VaultCategory::identities};
std::string_view rawValue(VaultCategory category);
// Exactly one of the six raw values, case-sensitive.
std::optional<VaultCategory> vaultCategory(std::string_view raw);
QString title(VaultCategory category);
std::string_view symbol(VaultCategory category);
bool holds(VaultCategory category, const nb_kit::ItemSummary& item);

// A category, or a tag as it is spelled. Equal by raw value: the tags Work and work differ.
class VaultFilter {
 public:
  static VaultFilter category(VaultCategory category);
  static VaultFilter tag(std::string name);
  // "tag:" and the rest is a tag (the rest may be empty); else a category's raw value.
  static std::optional<VaultFilter> parse(std::string_view raw);

  const std::string& rawValue() const { return raw_; }
  bool isTag() const { return !category_; }
  std::optional<VaultCategory> categoryValue() const { return category_; }
  // The tag name; empty for a category.
  std::string tagName() const;
  bool holds(const nb_kit::ItemSummary& item) const;

  friend bool operator==(const VaultFilter& a, const VaultFilter& b) { return a.raw_ == b.raw_; }

 private:
  VaultFilter(std::optional<VaultCategory> category, std::string raw)
      : category_(category), raw_(std::move(raw)) {}
  std::optional<VaultCategory> category_;
  std::string raw_;
};

// The column title and symbol of a filter; no filter is "All items".
QString title(const std::optional<VaultFilter>& filter);
std::string_view symbol(const std::optional<VaultFilter>& filter);

// The items folded for search once per change of the list, so that a keystroke only folds the
// needle. "Contains" is Unicode case folding of both sides, no locale tailoring; an empty needle
// is contained in nothing.
class ItemSearch {
 public:
  explicit ItemSearch(std::vector<nb_kit::ItemSummary> items = {});
  const std::vector<nb_kit::ItemSummary>& items() const { return items_; }

  // The displayed items: those the filter holds (all without one) and, for a non-empty search,
  // that match it, in the list's order. A search beginning with "#" looks in the tags only.
  std::vector<nb_kit::ItemSummary> displayed(const std::optional<VaultFilter>& filter,
                                             const QString& search) const;
  // The same as positions in items().
  std::vector<std::size_t> displayedIndices(const std::optional<VaultFilter>& filter,
                                            const QString& search) const;

 private:
  struct Folded {
    QString title;
    std::optional<QString> username;
    std::vector<QString> urls;
    std::vector<QString> tags;
  };
  std::vector<nb_kit::ItemSummary> items_;
  std::vector<Folded> folded_;
};

// One row of the sidebar: its filter, label, symbol and badge (no badge at zero).
struct SidebarRow {
  VaultFilter filter;
  QString title;
  std::string_view symbol;
  int count = 0;
  friend bool operator==(const SidebarRow&, const SidebarRow&) = default;
};
struct Sidebar {
  std::vector<SidebarRow> categories;
  std::vector<SidebarRow> tags;  // empty: no "Tags" section
};
// The badges count over every item, whatever the search or the selection.
Sidebar sidebar(const std::vector<nb_kit::ItemSummary>& items);

// The account footer under the sidebar.
struct AccountFooter {
  std::string_view symbol;
  bool primary = false;  // the theme's Primary; else Text2
  QString line1;
  QString line2;
  friend bool operator==(const AccountFooter&, const AccountFooter&) = default;
};
AccountFooter accountFooter(const std::string& serverURL, bool signedIn);

// What the list shows when it has no rows.
struct EmptyList {
  enum class Kind : std::uint8_t { searchResults, nothingInFilter, noItems };
  Kind kind;
  std::string_view symbol;
  QString title;
  QString description;
  friend bool operator==(const EmptyList&, const EmptyList&) = default;
};
EmptyList emptyList(const QString& search, bool vaultHasItems,
                    const std::optional<VaultFilter>& filter);

// The blank login that New item edits.
nb_kit::ItemDetail blankLogin(nb_kit::Date now);

}  // namespace nb_vault
