/*
 * Holds the form controls for a sync server's address and its two certificate pins.
 * describeServerFields() alone decides whether the pins show and whether a pin can be fetched, and
 * refresh() applies that answer to the widgets. An edit, typed or set by code, runs refresh()
 * first and then emits edited(). addSections() has to run before the sections can be shown, hidden
 * or disabled, while the texts can be read and set from construction on.
 */
#include "nb_sync_screens/server_fields.hpp"

#include <QVBoxLayout>

#include "nb_design/controls.hpp"
#include "nb_design/form.hpp"
#include "nb_design/text.hpp"
#include "nb_sync_screens/texts.hpp"

namespace nb_sync_screens {

using nb_design::NBTextField;

ServerFieldsLook describeServerFields(const QString& url, const QString& primaryPin,
                                      const QString& backupPin) {
  const bool https = url.toLower().startsWith("https://");
  return {https || !primaryPin.isEmpty() || !backupPin.isEmpty(), https && hostOf(url).has_value()};
}

namespace {

NBTextField* field(const char* identifier, const QString& name, bool mono) {
  auto* f = nb_design::identified(new NBTextField, identifier, name);
  f->setMono(mono);
  // No automatic correction: a line edit makes none.
  return f;
}

}  // namespace

ServerFields::ServerFields(std::shared_ptr<nb_kit::VaultService> vault, QObject* parent,
                           PinFetchView::Fetch fetch)
    : nb_screens::ServerFields(parent),
      vault_(std::move(vault)),
      fetcher_(std::move(fetch)),
      url_(field("serverURL", "Server URL", false)),
      primary_(field("primaryPin", "Primary pin (base64 SHA-256)", true)),
      backup_(field("backupPin", "Backup pin", true)),
      fetch_(nb_design::identified(
          new nb_design::NBButton("Fetch & show the server's pin…",
                                  nb_design::NBButton::Kind::secondary, false),
          "fetchPin")) {
  url_->setPlaceholderText(kServerURLPlaceholder);
  fetch_->setSymbol("key.viewfinder");
  // textChanged also fires for setText(), so setURL(), the pin setters and a fetched pin all take
  // this path. refresh() comes first, so listeners of edited() find the widgets up to date.
  for (auto* f : {url_, primary_, backup_}) {
    connect(f, &QLineEdit::textChanged, this, [this] {
      refresh();
      Q_EMIT edited();
    });
  }
  connect(fetch_, &QAbstractButton::clicked, this, &ServerFields::openPinSheet);
}

void ServerFields::addSections(nb_design::FormView* form) {
  server_ = form->addSection("Server");
  server_->setFooter(
      "Use https. Plain http is only accepted for a server on this device (127.0.0.1) during "
      "development.");
  server_->addRow(new nb_design::NBField("Server URL", url_));
  pins_ = form->addSection("Certificate pins");
  pins_->setFooter(
      "Nimbrale only talks to a server whose key matches one of these pins. Pin your own key plus "
      "an offline backup key (docs/08). Compute a pin on the server with:\n"
      "openssl pkey -in key.pem -pubout -outform DER | openssl dgst -sha256 -binary | base64\n"
      "Without pins, any certificate the system trusts is accepted.");
  pins_->addRow(new nb_design::NBField("Primary pin (base64 SHA-256)", primary_));
  pins_->addRow(new nb_design::NBField("Backup pin", backup_));
  pins_->addRow(fetch_);
  // Applies a setShown() call or texts that came before the sections existed.
  refresh();
}

QString ServerFields::url() const {
  return url_->text();
}
void ServerFields::setURL(const QString& url) {
  url_->setText(url);
}
QString ServerFields::primaryPin() const {
  return primary_->text();
}
void ServerFields::setPrimaryPin(const QString& pin) {
  primary_->setText(pin);
}
QString ServerFields::backupPin() const {
  return backup_->text();
}
void ServerFields::setBackupPin(const QString& pin) {
  backup_->setText(pin);
}

void ServerFields::setShown(bool shown) {
  shown_ = shown;
  refresh();
}

// Does nothing for a section not added yet. The fetch button's own enabled state stays with
// refresh().
void ServerFields::setEnabled(bool enabled) {
  for (auto* section : {server_, pins_}) {
    if (section) section->setEnabled(enabled);
  }
}

void ServerFields::openPinSheet() {
  // Allows one sheet at a time, and asks the same rule as the button again before opening.
  if (sheet_ || !describeServerFields(url(), primaryPin(), backupPin()).fetchEnabled) return;
  QWidget* host = fetch_->window();
  // The sheet is hosted by the window, not by this object, so its callback checks a QPointer
  // before touching the fields. fetcher_ is passed as a copy and stays usable for the next
  // opening.
  sheet_ = new PinFetchView(
      host, url(), vault_,
      [self = QPointer(this)](const QString& pin, bool primary) {
        if (!self) return;
        (primary ? self->primary_ : self->backup_)->setText(pin);
      },
      fetcher_);
  sheet_->open();
}

// Both the shown flag and the look must agree before the pins appear. The section pointers are
// tested because edits can arrive before addSections().
void ServerFields::refresh() {
  const auto look = describeServerFields(url(), primaryPin(), backupPin());
  if (server_) server_->setVisible(shown_);
  if (pins_) pins_->setVisible(shown_ && look.pinsShown);
  fetch_->setEnabled(look.fetchEnabled);
}

}  // namespace nb_sync_screens
