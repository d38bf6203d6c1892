/*
 * Lets the user save the Emergency Kit as a PDF or show its setup QR code. The section loads the
 * Kit from the model, passes it to its save button and shows or hides its rows by what the Kit
 * holds; a change of the lock state starts a new load. Work that waits runs in static coroutines
 * holding a QPointer to their widget, since the widget can be destroyed during a wait. Both ways
 * out of the section authenticate first.
 */
#include "nb_screens/emergency_kit_controls.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "layout.hpp"
#include "nb_design/controls.hpp"
#include "nb_design/display.hpp"
#include "nb_design/text.hpp"
#include "nb_screens/inactive_cover.hpp"
#include "nb_screens/tasks.hpp"

namespace nb_screens {

using namespace nb_design;

// ---- EmergencyKitButton ----

EmergencyKitButton::EmergencyKitButton(ScreenContext context, EmergencyKit kit, bool askOwner,
                                       QWidget* parent)
    : QWidget(parent), context_(std::move(context)), kit_(std::move(kit)), askOwner_(askOwner) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  button_ =
      new NBButton(tr("Save Emergency Kit (PDF)\u2026"), NBButton::Kind::secondary, false, this);
  button_->setSymbol("square.and.arrow.down");
  button_->setObjectName("saveKit");
  layout->addWidget(button_);
  layout->addStretch(1);
  connect(button_, &QAbstractButton::clicked, this, [this] {
    // One save at a time: busy_ is set before the coroutine starts and is cleared by its done(),
    // so a second click while a dialog is open does nothing.
    if (busy_) return;
    busy_ = true;
    detach(save(this, context_, kit_, askOwner_));
  });
}

// Takes its context and Kit by value, so a setKit() during a wait doesn't change what this run
// saves. Each path that ends while the button still exists must call done(), or the button would
// ignore clicks from then on.
Task<void> EmergencyKitButton::save(QPointer<EmergencyKitButton> self, ScreenContext context,
                                    EmergencyKit kit, bool askOwner) {
  const auto done = [&self] {
    if (self) self->busy_ = false;
  };
  // With askOwner false the authentication is skipped altogether. A refusal ends the run before
  // any PDF data is made.
  if (askOwner && !co_await context.model->authenticate(kAuthenticationReason)) {
    done();
    co_return;
  }
  if (!self) co_return;
  // Drawn at once, with the Kit of this moment.
  const nb_kit_platform::EmergencyKitDocument document{kit.pdfData()};
  const auto path = co_await context.files->savePDF(self, "Nimbrale Emergency Kit");
  if (!path) {  // cancelled: nothing to say
    done();
    co_return;
  }
  // The write needs no widget, just the local document and path. A failure goes to the model's
  // error message, which the root view shows as an alert.
  if (const auto written = document.write(*path); !written) {
    context.model->setErrorMessage(written.error());
  }
  done();
}

// ---- EmergencyKitQRSheet ----

EmergencyKitQRSheet::EmergencyKitQRSheet(const std::optional<SecretString>& payload,
                                         QWidget* parent)
    : Sheet(parent, tr("Setup QR Code")) {
  setMinimumSize(420, 480);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);
  column->addWidget(new Text(tr("Setup QR Code"), NBFont::headline, Role::Text, this), 0,
                    Qt::AlignHCenter);
  // Without a payload the sheet still opens, with just its title and the Done button.
  if (payload) {
    auto* cover = new HiddenWhenInactive(new QRCard(*payload, tr("Emergency Kit setup QR code")));
    cover->setObjectName("kitQR");
    column->addWidget(cover, 0, Qt::AlignHCenter);
    auto* note = new Text(tr("Scan this on a new device and type your master password. It "
                             "contains your Secret Key: don't photograph or share it."),
                          Role::Text2, this);
    note->wrapping();
    note->setAlignment(Qt::AlignHCenter);
    column->addWidget(note);
  }
  column->addStretch(1);
  auto* done = new NBButton(tr("Done"), NBButton::Kind::primary, false, this);
  done->setObjectName("kitQRDone");
  column->addWidget(done, 0, Qt::AlignRight);
  connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
}

// ---- EmergencyKitSection ----

EmergencyKitSection::EmergencyKitSection(ScreenContext context, QWidget* parent)
    : FormSection(tr("Emergency Kit"), parent), context_(std::move(context)) {
  setFooter(
      tr("The Kit and its QR code contain your Secret Key. Scanning the QR on a new "
         "device leaves only your master password to type; that device then needs "
         "approval. To skip approval, use Devices \u2192 Add a Device."));
  none_ = new Text(tr("No Secret Key is stored on this device."), Role::Text2);
  addRow(none_);
  save_ = new EmergencyKitButton(context_, EmergencyKit{}, true);
  addRow(save_);
  qr_ = new NBButton(tr("Show setup QR code\u2026"), NBButton::Kind::secondary, false);
  qr_->setSymbol("qrcode");
  qr_->setObjectName("showKitQR");
  addRow(leading(qr_));
  connect(qr_, &QAbstractButton::clicked, this, [this] { detach(showQR(this, context_.model)); });
  // The model's changed signal also comes for things other than locking, so the last seen lock
  // state is kept and an equal one starts no load. The direct call below runs the same check once
  // without waiting for a signal.
  const auto reloadOnLockChange = [this] {
    const bool locked = context_.model->isLocked();
    if (lockedKey_ == locked) return;
    lockedKey_ = locked;
    detach(load(this, context_.model));
  };
  connect(context_.model, &ScreenModel::changed, this, reloadOnLockChange);
  reloadOnLockChange();
  refresh();
}

Task<void> EmergencyKitSection::load(QPointer<EmergencyKitSection> self, ScreenModel* model) {
  // Taken before the first wait. If load 1 is still running when a lock starts load 2, loads_ is
  // 2, and load 1 finds its ticket 1 outdated and drops its Kit.
  const int ticket = ++self->loads_;
  auto kit = co_await model->emergencyKit(std::nullopt);
  // Only the latest load counts: a lock while an unlocked load ran must not bring its code back.
  if (!self || self->loads_ != ticket) co_return;
  self->kit_ = std::move(kit);
  self->refresh();
}

Task<void> EmergencyKitSection::showQR(QPointer<EmergencyKitSection> self, ScreenModel* model) {
  if (!co_await model->authenticate(kQRReason)) co_return;
  if (!self) co_return;
  // The Kit is read after the authentication, not before. If a reload emptied kit_ in the
  // meantime, the payload stays empty and no code is shown.
  std::optional<SecretString> payload;
  if (self->kit_) payload = self->kit_->setupPayload;
  auto* sheet = new EmergencyKitQRSheet(payload, self->window());
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  self->sheet_ = sheet;
  sheet->open();
}

void EmergencyKitSection::refresh() {
  none_->setVisible(!kit_);
  save_->setVisible(kit_.has_value());
  if (kit_) save_->setKit(*kit_);
  // leading() put the button in a row widget of its own, so its parent is that row; hiding the row
  // leaves no empty line in the form.
  qr_->parentWidget()->setVisible(kit_ && kit_->setupPayload.has_value());
}

}  // namespace nb_screens
