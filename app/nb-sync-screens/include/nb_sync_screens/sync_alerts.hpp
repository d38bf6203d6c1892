// The sync news shown over the whole main window: the integrity alert, the approval sheet of
// the first pending device, and the restored-items alert.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#ifndef Q_MOC_RUN
#include "nb_kit/model.hpp"
#endif

namespace nb_sync_screens {

struct SyncAlertsState {
  bool isLocked = false;
  bool integrityAlertPresented = false;
  std::vector<nb_kit::DeviceInfo> pendingDevices;
  std::int64_t restoredItemCount = 0;
};

struct SyncAlertsLook {
  bool integrityAlert = false;
  // The device of the approval sheet: none while locked or while the integrity alert shows.
  std::optional<nb_kit::DeviceInfo> approval;
  std::optional<QString> restoredMessage;
  friend bool operator==(const SyncAlertsLook&, const SyncAlertsLook&) = default;
};
SyncAlertsLook describeSyncAlerts(const SyncAlertsState& state);

inline constexpr const char* kRestoredTitle = "Items restored";

}  // namespace nb_sync_screens
