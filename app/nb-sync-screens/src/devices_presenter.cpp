/*
 * Holds the part of the device list that needs no widgets: it turns device data into display
 * values and decides whether a load's answer still counts.
 */
#include "nb_design/qstring.hpp"
#include "nb_kit/device_key.hpp"
#include "nb_sync_screens/devices.hpp"

namespace nb_sync_screens {

// The result is filled by position, so the order must match DeviceRowLook. A pending device gets
// both the mark and the review button, and it can be revoked too.
DeviceRowLook describeDeviceRow(const nb_kit::DeviceInfo& d) {
  const auto platform = nb_kit::label(d.platform);
  return {QString::fromStdString(d.name),
          d.current,
          d.isPending(),
          d.revoked,
          nb_design::qstring(platform),
          QString::fromStdString(nb_kit::DeviceFingerprint::formatted(d.keyFingerprint)),
          d.isPending(),
          !d.current && !d.revoked,
          d.revoked ? 0.5 : 1.0};
}

QString revokeActionTitle(const nb_kit::DeviceInfo& device) {
  return "Revoke " + QString::fromStdString(device.name);
}

bool DeviceList::finish(std::uint64_t load,
                        nb_kit::Result<std::vector<nb_kit::DeviceInfo>> answer) {
  // If the current generation is 4, an answer carrying 3 is discarded, errors included. A current
  // failure keeps the old devices.
  if (load != generation_) return false;
  if (answer) {
    devices_ = std::move(*answer);
    error_.reset();
  } else {
    error_ = QString::fromStdString(answer.error().errorDescription());
  }
  return true;
}

}  // namespace nb_sync_screens
