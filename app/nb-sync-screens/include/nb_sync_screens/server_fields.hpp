// The server address and certificate pin fields, as two sections of the form that hosts them
// (the server settings, a new computer's sign-in, the new account's server). The host owns what
// is typed: it reads and sets the texts, and saves and checks them itself.
#pragma once

#include <memory>

#include <QObject>
#include <QPointer>
#include <QString>

#include "nb_screens/server_fields.hpp"

#ifndef Q_MOC_RUN
#include "nb_kit/vault_service.hpp"
#include "nb_sync_screens/pin_fetch.hpp"
#endif

namespace nb_design {
class FormView;
class FormSection;
class NBButton;
class NBTextField;
}  // namespace nb_design

namespace nb_sync_screens {

struct ServerFieldsLook {
  // "https://" (any case) typed, or a pin still typed: a pin typed earlier can be cleared after
  // the address changed to plain http.
  bool pinsShown = false;
  // "https://" (any case) and a host, on the text as typed.
  bool fetchEnabled = false;
  friend bool operator==(const ServerFieldsLook&, const ServerFieldsLook&) = default;
};
ServerFieldsLook describeServerFields(const QString& url, const QString& primaryPin,
                                      const QString& backupPin);

inline constexpr const char* kServerURLPlaceholder = "https://vault.example.org";

// The full fields, with the pin sheet; the onboarding screens take them through their
// ServerFields interface.
class ServerFields : public nb_screens::ServerFields {
 public:
  // `vault` computes the pins of the fetched certificates; `fetch` reads the chain (the real
  // fetcher when empty).
  ServerFields(std::shared_ptr<nb_kit::VaultService> vault, QObject* parent = nullptr,
               PinFetchView::Fetch fetch = {});

  // Adds the two sections to the form, where it stands.
  void addSections(nb_design::FormView* form) override;
  QString url() const override;
  void setURL(const QString& url) override;
  QString primaryPin() const override;
  void setPrimaryPin(const QString& pin);
  QString backupPin() const override;
  void setBackupPin(const QString& pin);
  // Shown or hidden as a whole.
  void setShown(bool shown) override;
  // Disabled: nothing reacts (while signed in to the server).
  void setEnabled(bool enabled);

  nb_design::NBTextField* urlField() const { return url_; }
  nb_design::NBTextField* primaryField() const { return primary_; }
  nb_design::NBTextField* backupField() const { return backup_; }
  nb_design::NBButton* fetchButton() const { return fetch_; }
  nb_design::FormSection* pinSection() const { return pins_; }
  // The open pin sheet, if any.
  PinFetchView* pinSheet() const { return sheet_; }
  void openPinSheet();

 private:
  void refresh();
  std::shared_ptr<nb_kit::VaultService> vault_;
  PinFetchView::Fetch fetcher_;
  nb_design::FormSection* server_ = nullptr;
  nb_design::FormSection* pins_ = nullptr;
  nb_design::NBTextField* url_;
  nb_design::NBTextField* primary_;
  nb_design::NBTextField* backup_;
  nb_design::NBButton* fetch_;
  QPointer<PinFetchView> sheet_;
  bool shown_ = true;
};

}  // namespace nb_sync_screens
