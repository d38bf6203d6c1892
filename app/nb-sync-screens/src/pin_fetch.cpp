/*
 * Fetches a server's certificate chain, shows a pin for each certificate and hands the one the
 * user confirms to the caller. The first show starts run, which awaits the fetch, converts the
 * chain with pinRows and stores either rows or an error. refresh then redraws from those two
 * fields through describePinFetch. A button in a row leads to choose, which asks for confirmation
 * before calling onChoose_ and accepting the sheet.
 */
#include "nb_sync_screens/pin_fetch.hpp"

#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "frame.hpp"
#include "nb_design/controls.hpp"
#include "nb_design/text.hpp"
#include "nb_design/typography.hpp"
#include "nb_sync_screens/texts.hpp"

namespace nb_sync_screens {

using nb_design::Role;
namespace fetcher = nb_kit_platform::ServerCertificateFetcher;

// All or nothing: the first certificate whose pin cannot be computed turns the whole result into
// an error, and the rows made so far are dropped. The hashing comes in as a function, so this
// needs no vault. Row order follows the chain.
std::expected<std::vector<PinRow>, std::string> pinRows(
    const fetcher::Chain& chain,
    const std::function<nb_kit::Result<std::string>(const nb_kit::Bytes&)>& spkiPin) {
  if (!chain) return std::unexpected(chain.error().description());
  std::vector<PinRow> rows;
  for (const auto& certificate : *chain) {
    auto pin = spkiPin(certificate.der);
    if (!pin) return std::unexpected(pin.error().errorDescription());
    rows.push_back({certificate.role(), certificate.subject, std::move(*pin)});
  }
  return rows;
}

PinFetchLook describePinFetch(const QString& url, const std::optional<std::string>& error,
                              const std::vector<PinRow>& rows) {
  PinFetchLook look;
  // An error takes precedence; progress is shown just while there is neither an error nor a row.
  // If no host can be taken from the url, the text reads "Connecting to server…".
  if (error) {
    look.error = QString::fromStdString(*error);
  } else if (rows.empty()) {
    look.progress = "Connecting to " + hostOf(url).value_or("server") + "…";
  }
  for (const auto& row : rows) {
    look.headers.push_back(QString::fromStdString(row.role + ": " + row.subject));
  }
  return look;
}

QString pinConfirmationMessage(const QString& pin) {
  return "Only continue if this is exactly the pin you computed on your server:\n" + pin +
         "\nAn attacker on this network could be presenting their own certificate right now.";
}

PinFetchView::PinFetchView(QWidget* parent, QString url,
                           std::shared_ptr<nb_kit::VaultService> vault, OnChoose onChoose,
                           Fetch fetch)
    : Sheet(parent, "Server pins"),
      url_(std::move(url)),
      vault_(std::move(vault)),
      onChoose_(std::move(onChoose)),
      fetch_(fetch ? std::move(fetch) : Fetch([](std::string u) { return fetcher::chain(u); })),
      form_(new nb_design::FormView(this)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setMinimumSize(480, 360);
  detail::frameSheet(this, "Server pins", form_, true);
  status_ = form_->addSection();
  errorText_ = (new nb_design::Text({}, Role::Danger, status_))->wrapping();
  status_->addRow(errorText_);
  progress_ = nb_design::progressRow({}, status_);
  // The label inside the progress row is kept so that refresh can change its text in place.
  progressText_ = progress_->findChild<nb_design::Text*>();
  status_->addRow(progress_);
  refresh();
}

void PinFetchView::showEvent(QShowEvent* event) {
  Sheet::showEvent(event);
  // A widget can get several show events; the flag keeps the fetch to one per sheet.
  if (started_) return;
  started_ = true;
  run(this, fetch_, url_.toStdString(), vault_);
}

// Everything needed after the wait is passed by value: the vault stays alive through its
// shared_ptr, and the sheet is reached only through the guarded pointer.
QCoro::Task<void> PinFetchView::run(QPointer<PinFetchView> self, Fetch fetch, std::string url,
                                    std::shared_ptr<nb_kit::VaultService> vault) {
  const auto chain = co_await fetch(std::move(url));
  // A fetch that ends after the sheet closed changes nothing.
  if (!self) co_return;
  auto rows = pinRows(chain, [&](const nb_kit::Bytes& der) { return vault->spkiPin(der); });
  if (rows) {
    self->rows_ = std::move(*rows);
  } else {
    self->error_ = rows.error();
  }
  self->refresh();
}

void PinFetchView::refresh() {
  const auto look = describePinFetch(url_, error_, rows_);
  errorText_->setText(look.error.value_or(QString()));
  errorText_->setVisible(look.error.has_value());
  if (look.progress) {
    progressText_->setText(*look.progress);
    progress_->setAccessibleName(*look.progress);
  }
  progress_->setVisible(look.progress.has_value());
  // The status section is empty once the rows are in.
  status_->setVisible(look.error || look.progress);
  // Sections are built once, when the first rows arrive; later calls just update the status part
  // and never add the rows twice.
  if (!sections_.empty() || look.headers.empty()) return;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    // Headers are derived from rows_ one for one, so the same index fits both.
    auto* section = form_->addSection(look.headers[i]);
    auto* pin = new nb_design::SelectableText(section);
    pin->setStyle(nb_design::NBFont::mono);
    pin->setText(QString::fromStdString(rows_[i].pin));
    pin->setObjectName(QString("pin%1").arg(i));
    section->addRow(pin);
    auto* primary = nb_design::identified(
        new nb_design::NBButton("Use as primary pin", nb_design::NBButton::Kind::secondary, false,
                                section),
        "usePrimaryPin");
    auto* backup = nb_design::identified(
        new nb_design::NBButton("Use as backup pin", nb_design::NBButton::Kind::secondary, false,
                                section),
        "useBackupPin");
    auto* buttons = new QWidget(section);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(primary);
    row->addWidget(backup);
    row->addStretch(1);
    section->addRow(buttons);
    // Captures the index, not the row; choose checks it against rows_ before use.
    connect(primary, &QAbstractButton::clicked, this, [this, i] { choose(i, true); });
    connect(backup, &QAbstractButton::clicked, this, [this, i] { choose(i, false); });
    sections_.push_back(section);
  }
}

void PinFetchView::choose(std::size_t row, bool primary) {
  // While a confirmation is open, further clicks are ignored, so two boxes can never ask about
  // different pins.
  if (row >= rows_.size() || confirmation_) return;
  const QString pin = QString::fromStdString(rows_[row].pin);
  auto* box = new QMessageBox(QMessageBox::Warning, "Does this match your server?",
                              "Does this match your server?", QMessageBox::NoButton, this);
  box->setInformativeText(pinConfirmationMessage(pin));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  auto* pinIt = box->addButton("It matches. Pin it", QMessageBox::AcceptRole);
  pinIt->setObjectName("pinIt");
  box->addButton("Cancel", QMessageBox::RejectRole)->setObjectName("cancelPin");
  connect(box, &QMessageBox::buttonClicked, this, [this, box, pinIt, pin, primary](auto* b) {
    // Any other button leaves the sheet open for another choice. chosen_ is set before anything is
    // closed or called, so onChoose_ runs at most once.
    if (b != pinIt || chosen_) return;
    chosen_ = true;
    box->close();
    onChoose_(pin, primary);
    // Comes last because accepting closes the sheet, which is set to delete itself; the callback
    // has its pin by then.
    accept();
  });
  confirmation_ = box;
  box->open();
}

}  // namespace nb_sync_screens
