/*
 * Shows the browser connection in the settings, in two steps: a snapshot of the integration's
 * state is turned into plain texts, and rebuild makes widgets from them. The integration's change
 * signals lead to a full rebuild, so rows are replaced and not updated in place. The buttons act
 * on the integration, whose signals then bring the result back to the screen. The date and list
 * helpers use ICU with the default locale and fall back to plain text when no formatter can be
 * made.
 */
#include "nb_app/browser_settings.hpp"

#include <memory>

#include <unicode/datefmt.h>
#include <unicode/listformatter.h>
#include <unicode/unistr.h>

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "nb_design/controls.hpp"
#include "nb_design/form.hpp"
#include "nb_design/icons.hpp"
#include "nb_design/qstring.hpp"
#include "nb_design/text.hpp"

namespace nb_app {

namespace {

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string mediumDate(std::uint64_t unixSeconds) {
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale::getDefault()));
  if (!format) return std::to_string(unixSeconds);
  icu::UnicodeString text;
  // ICU counts in milliseconds: 86400 seconds become 86400000, one day after the epoch. The day
  // shown depends on the formatter's time zone.
  format->format(static_cast<UDate>(unixSeconds) * 1000.0, text);
  return utf8(text);
}

std::string listOf(const std::vector<std::string>& names) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::ListFormatter> format(
      icu::ListFormatter::createInstance(icu::Locale::getDefault(), status));
  std::vector<icu::UnicodeString> items;
  for (const auto& n : names)
    items.push_back(icu::UnicodeString::fromUTF8(n));
  icu::UnicodeString text;
  if (format && U_SUCCESS(status)) {
    format->format(items.data(), static_cast<int32_t>(items.size()), text, status);
  }
  // status carries over from createInstance to format, so this one test catches a failure of
  // either. The fallback joins "A" and "B" as "A, B", without the locale's word for "and".
  if (!format || U_FAILURE(status)) {
    std::string plain;
    for (const auto& n : names)
      plain += (plain.empty() ? "" : ", ") + n;
    return plain;
  }
  return utf8(text);
}

// The fields are given by position, so their order has to match the declaration of the state.
BrowserSettingsState BrowserSettingsState::of(const BrowserIntegration& browser) {
  return {browser.problem(), browser.registeredBrowsers(), browser.pendingPairing(),
          browser.pairings()};
}

// Works only on the given state and touches no widget. The pairings keep their order, which
// rebuild relies on when it matches a row to browser_.pairings() by index.
BrowserSettingsView BrowserSettingsView::present(const BrowserSettingsState& state) {
  BrowserSettingsView view;
  if (state.problem) {
    // The problem text takes the title's place and the value stays empty; rebuild reads only the
    // title in this case.
    view.status = {true, *state.problem, {}};
  } else {
    view.status = {false, "Available in",
                   state.registeredBrowsers.empty() ? "No supported browser found"
                                                    : listOf(state.registeredBrowsers)};
  }
  if (state.pendingPairing) view.pendingTitle = state.pendingPairing->name + " is waiting";
  for (const auto& p : state.pairings) {
    std::string words;
    for (const auto& w : p.words)
      words += (words.empty() ? "" : " ") + w;
    view.pairings.push_back(
        {p.id, p.name, "Connected " + mediumDate(p.created_at) + " \u00b7 " + words});
  }
  return view;
}

BrowserSettingsSection::BrowserSettingsSection(BrowserIntegration& browser, QWidget* parent)
    : QWidget(parent), browser_(browser) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  // The braced list needs one pointer type, so a signal added here must have the same signature as
  // the others.
  for (auto signal :
       {&BrowserIntegration::problemChanged, &BrowserIntegration::registeredBrowsersChanged,
        &BrowserIntegration::pendingPairingChanged, &BrowserIntegration::pairingsChanged}) {
    connect(&browser_, signal, this, &BrowserSettingsSection::rebuild);
  }
  // The signals report only later changes, so the first build has to be asked for here.
  rebuild();
}

void BrowserSettingsSection::review() {
  const auto& bridge = browser_.bridge();
  if (!bridge) return;
  // Asks the bridge again and does not use the request behind the row, which may have been settled
  // since the row was drawn.
  auto pending = nb_bridge::exported::pending_pairing(bridge);
  if (pending && *pending) browser_.promptPairing(std::move(**pending));
}

void BrowserSettingsSection::rebuild() {
  if (section_) {
    // Later: a row's own button may be the one being clicked.
    section_->hide();
    // Taking the old section out of the widget tree at once also takes it out of the layout, so it
    // is not laid out beside the new one while its deletion waits for the event loop.
    section_->setParent(nullptr);
    section_->deleteLater();
  }
  const BrowserSettingsView view = BrowserSettingsView::present(BrowserSettingsState::of(browser_));
  auto* section = new nb_design::FormSection(BrowserSettingsView::kHeader, this);
  section_ = section;
  section->header()->setObjectName("header");
  section->setFooter(BrowserSettingsView::kFooter);
  section->footer()->setObjectName("footer");
  layout_->addWidget(section);

  // A row: what it says at the leading edge, a button at the trailing one.
  const auto row = [section](QWidget* label, QWidget* button) {
    auto* line = new QWidget;
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(12);
    // The stretch gives the spare width to the label, which keeps the button at the trailing edge.
    layout->addWidget(label, 1);
    if (button != nullptr) layout->addWidget(button, 0, Qt::AlignVCenter);
    section->addRow(line);
  };
  const auto button = [](const char* title, const char* identifier) {
    return nb_design::identified(
        new nb_design::NBButton(title, nb_design::NBButton::Kind::secondary, false), identifier,
        title);
  };

  if (view.status.problem) {
    auto* problem = new QWidget;
    auto* layout = new QHBoxLayout(problem);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(
        new nb_design::SymbolLabel("exclamationmark.triangle", 18, nb_design::Role::Danger), 0,
        Qt::AlignTop);
    auto* text =
        new nb_design::Text(nb_design::qstring(view.status.title), nb_design::Role::Danger);
    text->setObjectName("problem");
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    row(problem, nullptr);
  } else {
    auto* value =
        new nb_design::Text(nb_design::qstring(view.status.value), nb_design::Role::Text2);
    value->setObjectName("available");
    value->setWordWrap(true);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    section->addLabeledRow(nb_design::qstring(view.status.title), value);
  }

  // No title means that no pairing is waiting, and the row is left out.
  if (view.pendingTitle) {
    auto* title = new nb_design::Text(nb_design::qstring(*view.pendingTitle));
    title->setObjectName("pending");
    title->setWordWrap(true);
    auto* review = button("Review", "review");
    connect(review, &QAbstractButton::clicked, this, &BrowserSettingsSection::review);
    row(title, review);
  }

  for (std::size_t i = 0; i < view.pairings.size(); ++i) {
    const auto& p = view.pairings[i];
    auto* lines = new QWidget;
    auto* layout = new QVBoxLayout(lines);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* name = new nb_design::Text(nb_design::qstring(p.name));
    name->setObjectName("pairing");
    auto* detail = new nb_design::Text(nb_design::qstring(p.detail), nb_design::NBFont::footnote,
                                       nb_design::Role::Text2);
    detail->setObjectName("pairingDetail");
    detail->setWordWrap(true);
    layout->addWidget(name);
    layout->addWidget(detail);
    auto* disconnect = button("Disconnect", "disconnect");
    // A copy, since disconnect replaces the list and rebuilds this section while the handler is
    // still running; a reference into the list would not last.
    const BrowserPairing pairing = browser_.pairings()[i];
    connect(disconnect, &QAbstractButton::clicked, this,
            [this, pairing] { browser_.disconnect(pairing); });
    row(lines, disconnect);
  }
}

}  // namespace nb_app
