/*
 * Turns a vault item's stored fields into the text a form shows and typed text back into stored
 * values, and lays out widgets in wrapping rows. In the text conversions an absent value and an
 * empty field stand for each other. The sign-in and tag helpers return new values and leave the
 * assigning to the caller, while editWebsite() changes the list it is given. In the layout,
 * sizeHint(), heightForWidth() and setGeometry() all take their line breaks from rows(), so the
 * height reserved for a width matches the rows placed in it.
 */
#include "nb_vault/edit.hpp"

#include <QWidget>

#include "nb_design/qstring.hpp"

namespace nb_vault {

using nb_design::qstring;

namespace {
bool equalIgnoringCase(const std::string& a, const std::string& b) {
  return qstring(a).toCaseFolded() == qstring(b).toCaseFolded();
}
}  // namespace

QString shownText(const std::optional<std::string>& value) {
  return value ? qstring(*value) : QString();
}

std::optional<std::string> storedText(const QString& value) {
  // Clearing a field removes the value instead of storing an empty string.
  if (value.isEmpty()) return std::nullopt;
  return value.toStdString();
}

QString shownSecret(const std::optional<nb_kit::SecretString>& value) {
  return value ? qstring(value->view()) : QString();
}

std::optional<nb_kit::SecretString> storedSecret(const QString& value) {
  if (value.isEmpty()) return std::nullopt;
  const QByteArray utf8 = value.toUtf8();
  // The byte count is passed along because a view built from the pointer alone would stop at the
  // first null character.
  nb_kit::SecretString secret(
      std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  return secret;
}

QString shownWebsite(const std::vector<std::string>& urls) {
  return urls.empty() ? QString() : qstring(urls.front());
}

// Touches just the first URL: typing c over {a, b} gives {c, b}. An empty list has nothing to
// erase, hence the check before erase().
void editWebsite(std::vector<std::string>& urls, const QString& value) {
  if (value.isEmpty()) {
    if (!urls.empty()) urls.erase(urls.begin());
  } else if (urls.empty()) {
    urls.push_back(value.toStdString());
  } else {
    urls.front() = value.toStdString();
  }
}

// ItemEditView uses this both to enable Save and inside save(). A condition on another field would
// also need that field's handler to call refresh().
bool canSave(const nb_kit::ItemDetail& item) {
  return !item.title.empty();
}

std::vector<SignInChoice> signInChoices(const std::optional<nb_kit::SignInWith>& current) {
  std::vector<SignInChoice> choices{{QStringLiteral("Password only"), ""}};
  bool known = false;
  for (const auto& p : nb_kit::SignInWith::providers()) {
    choices.push_back({qstring(p.name), std::string(p.id)});
    if (current && current->provider == p.id) known = true;
  }
  // A stored provider outside the built-in list still gets an entry, labelled with its raw id, so
  // the picker can select it.
  if (current && !known) choices.push_back({qstring(current->provider), current->provider});
  return choices;
}

std::optional<nb_kit::SignInWith> chooseProvider(const std::optional<nb_kit::SignInWith>& current,
                                                 const std::string& provider) {
  if (provider.empty()) return std::nullopt;
  // Switching provider keeps the account already entered.
  return nb_kit::SignInWith{provider, current ? current->account : std::nullopt};
}

std::optional<nb_kit::SignInWith> editAccount(const std::optional<nb_kit::SignInWith>& current,
                                              const QString& account) {
  // An account is stored inside the provider value, so without one the text has nowhere to go.
  if (!current) return current;
  auto next = *current;
  next.account = storedText(account);
  return next;
}

// Keeps the order of known and ignores case: known {Work, home} with tags {work} leaves {home}.
std::vector<std::string> tagSuggestions(const std::vector<std::string>& known,
                                        const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  for (const auto& k : known) {
    bool present = false;
    for (const auto& t : tags)
      present = present || equalIgnoringCase(k, t);
    if (!present) out.push_back(k);
  }
  return out;
}

QString withSuggestion(const std::vector<std::string>& tags, const std::string& suggestion) {
  auto next = tags;
  next.push_back(suggestion);
  return qstring(nb_kit::Tags::format(next));
}

// ---- FlowRow ----

std::vector<FlowRow::Row> FlowRow::rows(std::span<const QSize> sizes, std::optional<int> width,
                                        int spacing) {
  // Fills rows greedily. With width 100 and spacing 10, widths 40 and 50 take exactly 100 and
  // share a row; adding 30 would need 140, so it starts the next one. An item wider than the limit
  // still gets a row, and no width at all means a single row.
  std::vector<Row> out;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const QSize s = sizes[i];
    if (out.empty() || (width && out.back().width + spacing + s.width() > *width)) {
      out.push_back({{static_cast<int>(i)}, s.width(), s.height()});
      continue;
    }
    Row& row = out.back();
    row.indices.push_back(static_cast<int>(i));
    row.width += spacing + s.width();
    row.height = std::max(row.height, s.height());
  }
  return out;
}

QSize FlowRow::measure(const std::vector<Row>& rows, int spacing) {
  int w = 0;
  int h = 0;
  for (const auto& r : rows) {
    w = std::max(w, r.width);
    h += r.height;
  }
  // Heights 20 and 30 with spacing 8 make 58. The test also keeps size() - 1 from wrapping round
  // when there are no rows.
  if (rows.size() > 1) h += spacing * static_cast<int>(rows.size() - 1);
  return {w, h};
}

FlowRow::FlowRow(int spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items until takeAt() hands one to the caller, who must then delete it.
FlowRow::~FlowRow() {
  for (auto* item : items_)
    delete item;
}

void FlowRow::addItem(QLayoutItem* item) {
  items_.push_back(item);
}

// Qt walks a layout by index until it gets null, so an index past the end has to return null.
QLayoutItem* FlowRow::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* FlowRow::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  auto* item = items_[static_cast<std::size_t>(index)];
  items_.erase(items_.begin() + index);
  return item;
}

std::vector<QSize> FlowRow::sizes() const {
  std::vector<QSize> out;
  for (auto* item : items_)
    out.push_back(item->sizeHint());
  return out;
}

QSize FlowRow::sizeHint() const {
  const auto s = sizes();
  return measure(rows(s, std::nullopt, spacing_), spacing_);
}

// Width and height are maximised separately: 80x20 and 50x30 give 80x30.
QSize FlowRow::minimumSize() const {
  QSize widest;
  for (const auto& s : sizes())
    widest = widest.expandedTo(s);
  return widest;
}

int FlowRow::heightForWidth(int width) const {
  const auto s = sizes();
  return measure(rows(s, width, spacing_), spacing_).height();
}

void FlowRow::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const auto s = sizes();
  int y = rect.top();
  for (const auto& row : rows(s, rect.width(), spacing_)) {
    int x = rect.left();
    // Row indices count into both s and items_, which share one order. Items keep their hinted
    // size and sit at the top of the row.
    for (const int i : row.indices) {
      const QSize size = s[static_cast<std::size_t>(i)];
      items_[static_cast<std::size_t>(i)]->setGeometry(QRect(QPoint(x, y), size));
      x += size.width() + spacing_;
    }
    y += row.height + spacing_;
  }
}

}  // namespace nb_vault
