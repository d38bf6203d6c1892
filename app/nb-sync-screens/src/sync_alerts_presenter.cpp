/*
 * Reduces the sync state to what should be on screen; the approval waits while the vault is locked
 * or the integrity alert is up, whereas the other two alerts ignore the lock.
 */
#include "nb_sync_screens/sync_alerts.hpp"

namespace nb_sync_screens {

SyncAlertsLook describeSyncAlerts(const SyncAlertsState& s) {
  SyncAlertsLook look;
  look.integrityAlert = s.integrityAlertPresented;
  if (!s.isLocked && !s.integrityAlertPresented && !s.pendingDevices.empty()) {
    // Takes one device at a time, in list order.
    look.approval = s.pendingDevices.front();
  }
  if (s.restoredItemCount > 0) {
    look.restoredMessage =
        QString::number(s.restoredItemCount) +
        " item(s) deleted on another device were kept, because they were edited here after the "
        "delete.";
  }
  return look;
}

}  // namespace nb_sync_screens
