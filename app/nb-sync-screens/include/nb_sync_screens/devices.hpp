// The devices of the account: the list with this device, pending and revoked ones marked, the
// revoke confirmation, and the sheet that approves or denies a device that waits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMessageBox>
#include <QPointer>
#include <QString>

#include "nb_design/form.hpp"

#ifndef Q_MOC_RUN
#include "nb_kit/vault_service.hpp"
#endif

namespace nb_kit_flows {
class SyncController;
}

namespace nb_design {
class Text;
}

namespace nb_sync_screens {

using nb_kit::Task;

struct DeviceRowLook {
  QString name;
  bool thisDevice = false;
  bool pending = false;
  bool revoked = false;
  QString platform;        // "iOS", "Linux", ...
  QString fingerprint;     // eight groups of four
  bool review = false;     // pending: "Review…"
  bool revocable = false;  // neither this device nor revoked: "Revoke"
  double opacity = 1;      // half for a revoked device
  friend bool operator==(const DeviceRowLook&, const DeviceRowLook&) = default;
};
DeviceRowLook describeDeviceRow(const nb_kit::DeviceInfo& device);

inline constexpr const char* kRevokeTitle = "Revoke this device?";
inline constexpr const char* kRevokeMessage =
    "It is signed out at once and can never sync again with this key. To add it back later, set "
    "it up again as a new device. Data already on it stays there, so also change your master "
    "password if the device was lost.";
QString revokeActionTitle(const nb_kit::DeviceInfo& device);

// The last loaded list and error. Loads may overlap; only the one started last may write, so an
// older answer that arrives late cannot overwrite a newer list.
class DeviceList {
 public:
  // The new load's number.
  std::uint64_t startLoad() { return ++generation_; }
  // Applies the answer of load `load`; false (and nothing changed) for an older load.
  bool finish(std::uint64_t load, nb_kit::Result<std::vector<nb_kit::DeviceInfo>> answer);
  // A failed revoke's text, shown until the next load answers.
  void setError(std::optional<QString> error) { error_ = std::move(error); }
  const std::vector<nb_kit::DeviceInfo>& devices() const { return devices_; }
  const std::optional<QString>& error() const { return error_; }

 private:
  std::uint64_t generation_ = 0;
  std::vector<nb_kit::DeviceInfo> devices_;
  std::optional<QString> error_;
};

// The approval sheet of one waiting device: its name, platform and key code for the user to
// compare, and Approve, Deny or Not now. Only its buttons close it.
class DeviceApprovalSheet : public nb_design::Sheet {
 public:
  DeviceApprovalSheet(QWidget* parent, nb_kit_flows::SyncController& sync,
                      std::function<void(std::string)> showError, nb_kit::DeviceInfo device);
  void approve();
  void deny();
  void notNow();
  bool busy() const { return busy_; }
  QWidget* buttons() const { return buttons_; }

 private:
  static Task<void> decide(QPointer<DeviceApprovalSheet> self, bool approve);
  void setBusy(bool busy);
  nb_kit_flows::SyncController& sync_;
  std::function<void(std::string)> showError_;
  nb_kit::DeviceInfo device_;
  bool busy_ = false;
  QWidget* buttons_;
};

// What the devices screen needs of the application.
struct DevicesContext {
  std::shared_ptr<nb_kit::VaultService> vault;
  nb_kit_flows::SyncController* sync = nullptr;
  std::function<void(std::string)> showError;
  // The add-a-device and approve-a-computer screens.
  std::function<nb_design::NavPage*()> addDevice;
  std::function<nb_design::NavPage*()> scanComputer;
};

class DevicesView : public nb_design::NavPage {
 public:
  explicit DevicesView(DevicesContext context, QWidget* parent = nullptr);

  // The links are disabled while the vault is locked; the list and its actions stay.
  void setLocked(bool locked);
  // Starts a load of the list (F5, the refresh button, after a sheet or a revoke).
  void reload();
  // Asks to confirm revoking the device with this id; nothing for a device that cannot be.
  void confirmRevoke(const std::string& id);
  // Opens the approval sheet of the device with this id.
  void review(const std::string& id);

  const DeviceList& list() const { return list_; }
  QMessageBox* revokeConfirmation() const { return confirmation_; }
  DeviceApprovalSheet* approvalSheet() const { return sheet_; }
  QWidget* links() const { return links_; }

 protected:
  void appeared() override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  static Task<void> load(QPointer<DevicesView> self, std::shared_ptr<nb_kit::VaultService> vault);
  static Task<void> revoke(QPointer<DevicesView> self, std::shared_ptr<nb_kit::VaultService> vault,
                           std::string id);
  void refresh();
  const nb_kit::DeviceInfo* find(const std::string& id) const;
  DevicesContext context_;
  DeviceList list_;
  nb_design::FormSection* links_;
  nb_design::FormSection* errorSection_;
  nb_design::Text* error_;
  nb_design::FormSection* rows_ = nullptr;
  nb_design::FormView* form_;
  QPointer<QMessageBox> confirmation_;
  QPointer<DeviceApprovalSheet> sheet_;
};

}  // namespace nb_sync_screens
