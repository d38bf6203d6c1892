/*
 * Decides which vault items a list shows and supplies the wording around it. A filter is either a
 * category or a tag, and both have a text form that VaultFilter::parse() reads back. ItemSearch
 * folds the searchable text once when built, then each query applies the filter and the search
 * text to every item. The rest derives display data from the same rules: sidebar entries with
 * counts, the account footer, the message for an empty list and a new login to start from.
 */
#include "nb_vault/filter.hpp"

#include <QUrl>

#include "nb_design/qstring.hpp"

namespace nb_vault {

namespace {

using nb_kit::ItemKind;
using nb_kit::ItemSummary;

struct CategoryInfo {
  std::string_view raw;
  const char* title;
  std::string_view symbol;
};
// info() indexes this table with the enum's numeric value and no range check, so the rows must
// stay in the order of VaultCategory. The first column is the text form that parse() accepts, so
// changing it makes texts written earlier unreadable.
constexpr std::array<CategoryInfo, 6> kCategories = {{
    {"all", "All items", "tray.full"},
    {"favorites", "Favourites", "star"},
    {"logins", "Logins", "key"},
    {"secureNotes", "Secure notes", "note.text"},
    {"cards", "Cards", "creditcard"},
    {"identities", "Identities", "person.text.rectangle"},
}};
const CategoryInfo& info(VaultCategory category) {
  return kCategories[static_cast<std::size_t>(category)];
}
// No category's text form starts with this prefix, so a tag named cards stays distinct from the
// category cards.
constexpr std::string_view kTagPrefix = "tag:";

QString folded(std::string_view text) {
  return nb_design::qstring(text).toCaseFolded();
}
// Case-sensitive is enough because callers fold both sides beforehand.
bool contains(const QString& haystack, const QString& needle) {
  return haystack.contains(needle, Qt::CaseSensitive);
}
bool anyContains(const std::vector<QString>& haystacks, const QString& needle) {
  for (const auto& h : haystacks)
    if (contains(h, needle)) return true;
  return false;
}

}  // namespace

std::string_view rawValue(VaultCategory category) {
  return info(category).raw;
}

std::optional<VaultCategory> vaultCategory(std::string_view raw) {
  for (const auto c : kAllCategories)
    if (info(c).raw == raw) return c;
  return std::nullopt;
}

QString title(VaultCategory category) {
  return QString::fromUtf8(info(category).title);
}

std::string_view symbol(VaultCategory category) {
  return info(category).symbol;
}

bool holds(VaultCategory category, const ItemSummary& item) {
  switch (category) {
    case VaultCategory::all:
      return true;
    case VaultCategory::favorites:
      return item.favorite;
    case VaultCategory::logins:
      return item.kind == ItemKind::login;
    case VaultCategory::secureNotes:
      return item.kind == ItemKind::secureNote;
    case VaultCategory::cards:
      return item.kind == ItemKind::card;
    case VaultCategory::identities:
      return item.kind == ItemKind::identity;
  }
  // Reached only for a value outside the listed categories, which then holds nothing.
  return false;
}

VaultFilter VaultFilter::category(VaultCategory category) {
  return VaultFilter(category, std::string(nb_vault::rawValue(category)));
}

VaultFilter VaultFilter::tag(std::string name) {
  return VaultFilter(std::nullopt, std::string(kTagPrefix) + name);
}

// For example, tag:work gives the tag work and cards gives the category. The prefix is tested
// first, and whatever follows it is taken as the name unchecked. Other text gives nullopt.
std::optional<VaultFilter> VaultFilter::parse(std::string_view raw) {
  if (raw.starts_with(kTagPrefix)) return tag(std::string(raw.substr(kTagPrefix.size())));
  if (const auto c = vaultCategory(raw)) return category(*c);
  return std::nullopt;
}

// A category filter has no tag and returns an empty name, so callers check isTag() first where the
// difference matters.
std::string VaultFilter::tagName() const {
  return category_ ? std::string() : raw_.substr(kTagPrefix.size());
}

bool VaultFilter::holds(const ItemSummary& item) const {
  return category_ ? nb_vault::holds(*category_, item) : nb_kit::Tags::has(item, tagName());
}

// No filter is titled like the category that holds everything; symbol() below follows the same
// rule.
QString title(const std::optional<VaultFilter>& filter) {
  if (!filter) return title(VaultCategory::all);
  if (filter->isTag()) return QString::fromStdString(filter->tagName());
  return title(*filter->categoryValue());
}

std::string_view symbol(const std::optional<VaultFilter>& filter) {
  if (!filter) return symbol(VaultCategory::all);
  if (filter->isTag()) return "tag";
  return symbol(*filter->categoryValue());
}

// ---- search ----

ItemSearch::ItemSearch(std::vector<ItemSummary> items) : items_(std::move(items)) {
  // folded_ runs parallel to items_, and displayedIndices() reads both with one index, so every
  // item must add exactly one entry, even without a username, URLs or tags.
  folded_.reserve(items_.size());
  for (const auto& item : items_) {
    Folded f;
    f.title = folded(item.title);
    if (item.username) f.username = folded(*item.username);
    for (const auto& url : item.urls)
      f.urls.push_back(folded(url));
    for (const auto& tag : item.tags)
      f.tags.push_back(folded(tag));
    folded_.push_back(std::move(f));
  }
}

// Returns positions in items_, in their original order. An item must pass the filter and the
// search; a blank search lets everything through the second test.
std::vector<std::size_t> ItemSearch::displayedIndices(const std::optional<VaultFilter>& filter,
                                                      const QString& search) const {
  std::vector<std::size_t> shown;
  const bool tagQuery = search.startsWith(u'#');
  // A leading # limits the search to tags: #Work looks for work in the tags alone, while Work also
  // looks in title, username and URLs. Matches can be partial, so wor finds both.
  const QString needle = (tagQuery ? search.mid(1) : search).toCaseFolded();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (filter && !filter->holds(items_[i])) continue;
    if (!search.isEmpty()) {
      // Happens when the search is a lone #. Every string contains the empty one, so without this
      // line any tagged item would match.
      if (needle.isEmpty()) continue;
      const Folded& f = folded_[i];
      const bool hit = tagQuery ? anyContains(f.tags, needle)
                                : contains(f.title, needle) ||
                                      (f.username && contains(*f.username, needle)) ||
                                      anyContains(f.urls, needle) || anyContains(f.tags, needle);
      if (!hit) continue;
    }
    shown.push_back(i);
  }
  return shown;
}

std::vector<ItemSummary> ItemSearch::displayed(const std::optional<VaultFilter>& filter,
                                               const QString& search) const {
  std::vector<ItemSummary> shown;
  for (const auto i : displayedIndices(filter, search))
    shown.push_back(items_[i]);
  return shown;
}

// ---- sidebar ----

Sidebar sidebar(const std::vector<ItemSummary>& items) {
  // Each entry is counted over the whole list, so entries overlap: a favourite login adds one to
  // all, favorites and logins, and one for each of its tags. Categories stay listed at zero.
  Sidebar bar;
  for (const auto c : kAllCategories) {
    int count = 0;
    for (const auto& item : items)
      count += holds(c, item) ? 1 : 0;
    bar.categories.push_back({VaultFilter::category(c), title(c), symbol(c), count});
  }
  for (auto& tag : nb_kit::Tags::all(items)) {
    int count = 0;
    for (const auto& item : items)
      count += nb_kit::Tags::has(item, tag) ? 1 : 0;
    // The name and the count must be taken before the tag is moved into the filter on the next
    // line.
    const QString name = QString::fromStdString(tag);
    bar.tags.push_back({VaultFilter::tag(std::move(tag)), name, "tag", count});
  }
  return bar;
}

AccountFooter accountFooter(const std::string& serverURL, bool signedIn) {
  if (serverURL.empty()) {
    return {"laptopcomputer", signedIn, QStringLiteral("On this computer only"),
            QStringLiteral("No server")};
  }
  const QUrl url(QString::fromStdString(serverURL), QUrl::StrictMode);
  // Shows the host alone, without scheme, port or path. The fully encoded form spells
  // international names in their ASCII form.
  QString host = url.isValid() ? url.host(QUrl::FullyEncoded) : QString();
  // Text that doesn't parse, or has no host, is shown as it was entered; a bare name such as
  // localhost parses as a path and ends up here.
  if (host.isEmpty()) host = QString::fromStdString(serverURL);
  if (signedIn) return {"checkmark.icloud", true, host, QStringLiteral("Signed in")};
  return {"exclamationmark.icloud", false, host, QStringLiteral("Not signed in")};
}

EmptyList emptyList(const QString& search, bool vaultHasItems,
                    const std::optional<VaultFilter>& filter) {
  using K = EmptyList::Kind;
  // The order sets the priority: an active search explains the empty list even if the vault is
  // empty or a filter is on. Next comes a vault whose items the filter leaves out, and last a
  // vault with no items.
  if (!search.isEmpty()) {
    return {K::searchResults, "magnifyingglass",
            QStringLiteral("No Results for \u201c%1\u201d").arg(search),
            QStringLiteral("Check the spelling or try a new search.")};
  }
  if (vaultHasItems)
    return {
        K::nothingInFilter, symbol(filter), QStringLiteral("Nothing in %1").arg(title(filter)), {}};
  return {K::noItems, "key", QStringLiteral("No items yet"),
          QStringLiteral("Click + to add a login.")};
}

// The time is passed in rather than read from the clock, so the result depends on the argument
// alone. Other fields keep ItemDetail's defaults.
nb_kit::ItemDetail blankLogin(nb_kit::Date now) {
  nb_kit::ItemDetail item;
  item.kind = ItemKind::login;
  item.modifiedAt = now;
  return item;
}

}  // namespace nb_vault
