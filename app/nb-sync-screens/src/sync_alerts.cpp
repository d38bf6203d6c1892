/*
 * Keeps three presentations over the root widget in step with the sync state: the integrity alert,
 * the approval sheet and the restored-items alert. Each watched signal leads to refresh(), which
 * runs apply() until the state is stable. apply() compares the wanted look with what is open,
 * opens what is missing and closes what is no longer wanted. The handlers of the two message boxes
 * write back to the controller, which can start the next round.
 */
#include <QMessageBox>
#include <QPushButton>

#include "nb_sync_screens/app_screens.hpp"
#include "nb_sync_screens/sync_alerts.hpp"
#include "nb_sync_screens/sync_section.hpp"

namespace nb_sync_screens {

SyncAlerts::SyncAlerts(QWidget* root, nb_app::AppModel& model)
    : QObject(root), root_(root), model_(model) {
  using C = nb_kit_flows::SyncController;
  for (auto signal : {&C::integrityAlertPresentedChanged, &C::pendingDevicesChanged,
                      &C::restoredItemCountChanged}) {
    connect(&model_.sync(), signal, this, &SyncAlerts::refresh);
  }
  connect(&model_, &nb_app::AppModel::isLockedChanged, this, &SyncAlerts::refresh);
  // Catches up with state that was already set before the connections were made.
  refresh();
}

SyncAlertsLook SyncAlerts::look() const {
  const auto& sync = model_.sync();
  return describeSyncAlerts({model_.isLocked(), sync.integrityAlertPresented(),
                             sync.pendingDevices(), sync.restoredItemCount()});
}

void SyncAlerts::refresh() {
  // A presentation that closes inside apply() changes the state again: apply once more.
  if (refreshing_) {
    // A nested call only leaves a mark. The outer loop then repeats apply(), so two runs never
    // work on the same pointers at once.
    again_ = true;
    return;
  }
  refreshing_ = true;
  do {
    again_ = false;
    apply();
  } while (again_);
  refreshing_ = false;
}

void SyncAlerts::apply() {
  const auto look = this->look();
  // 1. The integrity alert.
  if (look.integrityAlert && !integrity_) {
    auto* box = new QMessageBox(QMessageBox::Critical, kAlarmTitle, kAlarmTitle,
                                QMessageBox::NoButton, root_);
    box->setInformativeText(kAlarmMessage);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->addButton("OK", QMessageBox::AcceptRole)->setObjectName("integrityOK");
    // finished comes after OK and also after the close() below, so both ways out run this handler.
    connect(box, &QDialog::finished, this, [this] {
      // Only hides the alert: the alarm stays recorded and syncing stays blocked.
      model_.sync().acknowledgeIntegrityAlarm();
      model_.sync().setIntegrityAlertPresented(false);
    });
    integrity_ = box;
    box->open();
  } else if (!look.integrityAlert && integrity_) {
    integrity_->close();
  }
  // 2. The approval sheet of the first pending device.
  const std::optional<std::string> wanted =
      look.approval ? std::optional(look.approval->id) : std::nullopt;
  // An open sheet belongs to one device id. If it was opened for A and the look now names B, or no
  // device at all, it is rejected here, and B gets its own sheet further down in the same pass.
  if (approval_ && approvalFor_ != wanted) {
    auto* old = approval_.data();
    // Cleared before done(), so the check below sees no open sheet and can open the next one.
    approval_ = nullptr;
    old->done(QDialog::Rejected);
  }
  if (look.approval && !approval_) {
    approvalFor_ = look.approval->id;
    auto* sheet = new DeviceApprovalSheet(
        root_, model_.sync(),
        [model = QPointer(&model_)](std::string m) {
          if (model) model->setErrorMessage(std::move(m));
        },
        *look.approval);
    approval_ = sheet;
    sheet->open();
  }
  // 3. The restored-items alert.
  if (look.restoredMessage && !restored_) {
    auto* box = new QMessageBox(QMessageBox::Information, kRestoredTitle, kRestoredTitle,
                                QMessageBox::NoButton, root_);
    box->setInformativeText(*look.restoredMessage);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->addButton("OK", QMessageBox::AcceptRole)->setObjectName("restoredOK");
    // Setting the count to zero also empties restoredMessage, so the next refresh() does not bring
    // the alert back.
    connect(box, &QDialog::finished, this, [this] { model_.sync().setRestoredItemCount(0); });
    restored_ = box;
    box->open();
  } else if (!look.restoredMessage && restored_) {
    restored_->close();
  }
}

}  // namespace nb_sync_screens
