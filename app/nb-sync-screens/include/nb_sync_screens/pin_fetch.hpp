// The sheet that reads a server's certificate chain and offers each certificate's pin as the
// primary or the backup pin, each choice behind a confirmation: the chain came over a network
// that may be hostile.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>

#include "nb_design/form.hpp"

#ifndef Q_MOC_RUN
#include "nb_kit/vault_service.hpp"
#include "nb_kit_platform/certificate_fetcher.hpp"
#endif

#include <QMessageBox>

namespace nb_sync_screens {

struct PinRow {
  std::string role;  // "Server (leaf)", "Intermediate 1", ...
  std::string subject;
  std::string pin;
  friend bool operator==(const PinRow&, const PinRow&) = default;
};

// Every certificate's pin, in chain order; the first failure's text and no rows at all.
std::expected<std::vector<PinRow>, std::string> pinRows(
    const nb_kit_platform::ServerCertificateFetcher::Chain& chain,
    const std::function<nb_kit::Result<std::string>(const nb_kit::Bytes&)>& spkiPin);

struct PinFetchLook {
  std::optional<QString> error;     // in Danger
  std::optional<QString> progress;  // "Connecting to host…"
  std::vector<QString> headers;     // one section per certificate: "Server (leaf): subject"
  friend bool operator==(const PinFetchLook&, const PinFetchLook&) = default;
};
PinFetchLook describePinFetch(const QString& url, const std::optional<std::string>& error,
                              const std::vector<PinRow>& rows);

// The confirmation's message for a pin.
QString pinConfirmationMessage(const QString& pin);

class PinFetchView : public nb_design::Sheet {
 public:
  using OnChoose = std::function<void(const QString& pin, bool primary)>;
  using Fetch =
      std::function<QCoro::Task<nb_kit_platform::ServerCertificateFetcher::Chain>(std::string url)>;

  // `fetch`: the chain fetcher (the real one when empty).
  PinFetchView(QWidget* parent, QString url, std::shared_ptr<nb_kit::VaultService> vault,
               OnChoose onChoose, Fetch fetch = {});

  const std::vector<PinRow>& rows() const { return rows_; }
  const std::optional<std::string>& error() const { return error_; }
  // The open confirmation, if any.
  QMessageBox* confirmation() const { return confirmation_; }
  // Asks to confirm the row's pin as primary or backup.
  void choose(std::size_t row, bool primary);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  static QCoro::Task<void> run(QPointer<PinFetchView> self, Fetch fetch, std::string url,
                               std::shared_ptr<nb_kit::VaultService> vault);
  void refresh();
  QString url_;
  std::shared_ptr<nb_kit::VaultService> vault_;
  OnChoose onChoose_;
  Fetch fetch_;
  bool started_ = false;
  bool chosen_ = false;
  std::vector<PinRow> rows_;
  std::optional<std::string> error_;
  nb_design::FormView* form_;
  nb_design::FormSection* status_;
  nb_design::Text* errorText_;
  QWidget* progress_;
  nb_design::Text* progressText_;
  std::vector<QWidget*> sections_;
  QPointer<QMessageBox> confirmation_;
};

}  // namespace nb_sync_screens
