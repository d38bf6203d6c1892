#include "nb_app/browser_settings.hpp"

#include "nb_app/appearance.hpp"

#include <memory>

#include <unicode/datefmt.h>
#include <unicode/listformatter.h>
#include <unicode/unistr.h>

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace nb_app {

namespace {

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

}  // namespace

std::string mediumDate(std::uint64_t unixSeconds) {
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale::getDefault()));
  if (!format) return std::to_string(unixSeconds);
  icu::UnicodeString text;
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
  if (!format || U_FAILURE(status)) {
    std::string plain;
    for (const auto& n : names)
      plain += (plain.empty() ? "" : ", ") + n;
    return plain;
  }
  return utf8(text);
}

BrowserSettingsState BrowserSettingsState::of(const BrowserIntegration& browser) {
  return {browser.problem(), browser.registeredBrowsers(), browser.pendingPairing(),
          browser.pairings()};
}

BrowserSettingsView BrowserSettingsView::present(const BrowserSettingsState& state) {
  BrowserSettingsView view;
  if (state.problem) {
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
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* header = new QLabel(BrowserSettingsView::kHeader);
  header->setObjectName("header");
  QFont bold = header->font();
  bold.setBold(true);
  header->setFont(bold);
  outer->addWidget(header);

  auto* box = new QFrame;
  box->setObjectName("rows");
  box->setFrameShape(QFrame::StyledPanel);
  rows_ = new QVBoxLayout(box);
  outer->addWidget(box);

  auto* footer = new QLabel(BrowserSettingsView::kFooter);
  footer->setObjectName("footer");
  footer->setWordWrap(true);
  footer->setForegroundRole(QPalette::PlaceholderText);
  outer->addWidget(footer);

  for (auto signal :
       {&BrowserIntegration::problemChanged, &BrowserIntegration::registeredBrowsersChanged,
        &BrowserIntegration::pendingPairingChanged, &BrowserIntegration::pairingsChanged}) {
    connect(&browser_, signal, this, &BrowserSettingsSection::rebuild);
  }
  rebuild();
}

void BrowserSettingsSection::review() {
  const auto& bridge = browser_.bridge();
  if (!bridge) return;
  auto pending = nb_bridge::exported::pending_pairing(bridge);
  if (pending && *pending) browser_.promptPairing(std::move(**pending));
}

void BrowserSettingsSection::rebuild() {
  while (QLayoutItem* item = rows_->takeAt(0)) {
    // Later: a row's own button may be the one being clicked.
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  const BrowserSettingsView view = BrowserSettingsView::present(BrowserSettingsState::of(browser_));

  const auto row = [this](QWidget* label, QWidget* content) {
    auto* line = new QWidget;
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(label, 1);
    if (content != nullptr) layout->addWidget(content);
    rows_->addWidget(line);
    return line;
  };

  if (view.status.problem) {
    auto* problem = new QWidget;
    auto* layout = new QHBoxLayout(problem);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel;
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    auto* text = new QLabel(qs(view.status.title));
    text->setObjectName("problem");
    text->setWordWrap(true);
    QPalette danger = text->palette();
    danger.setColor(QPalette::WindowText, dangerColor(danger));
    text->setPalette(danger);
    layout->addWidget(icon);
    layout->addWidget(text, 1);
    row(problem, nullptr);
  } else {
    auto* value = new QLabel(qs(view.status.value));
    value->setObjectName("available");
    value->setForegroundRole(QPalette::PlaceholderText);
    row(new QLabel(qs(view.status.title)), value);
  }

  if (view.pendingTitle) {
    auto* review = new QPushButton("Review");
    review->setObjectName("review");
    connect(review, &QPushButton::clicked, this, &BrowserSettingsSection::review);
    auto* title = new QLabel(qs(*view.pendingTitle));
    title->setObjectName("pending");
    row(title, review);
  }

  for (std::size_t i = 0; i < view.pairings.size(); ++i) {
    const auto& p = view.pairings[i];
    auto* label = new QLabel;
    label->setText(qs(p.name).toHtmlEscaped() + "<br><span style='font-size:small'>" +
                   qs(p.detail).toHtmlEscaped() + "</span>");
    label->setTextFormat(Qt::RichText);
    label->setObjectName("pairing");
    auto* disconnect = new QPushButton("Disconnect");
    disconnect->setObjectName("disconnect");
    const BrowserPairing pairing = browser_.pairings()[i];
    connect(disconnect, &QPushButton::clicked, this,
            [this, pairing] { browser_.disconnect(pairing); });
    row(label, disconnect);
  }
}

}  // namespace nb_app
