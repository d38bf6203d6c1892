// The sync screens over the application model: the settings sections "Sync" and "Import &
// export", the sync alerts over the main window, and the server, registration and sign-in
// screens. Each reads the model, redraws when it changes, and acts through it.
#pragma once

#include <stop_token>

#include <QObject>
#include <QPointer>

#include "nb_design/form.hpp"
#include "nb_screens/screen_model.hpp"
#include "nb_screens/sign_in.hpp"
#include "nb_sync_screens/devices.hpp"
#include "nb_sync_screens/export.hpp"
#include "nb_sync_screens/import.hpp"
#include "nb_sync_screens/server_fields.hpp"
#include "nb_sync_screens/sync_alerts.hpp"
#include "nb_sync_screens/sync_section.hpp"
#include "nb_sync_screens/sync_status.hpp"

#ifndef Q_MOC_RUN
#include "nb_app/app_model.hpp"
#endif

class QMessageBox;

namespace nb_design {
class NBBanner;
class NBButton;
class NBTextField;
class SelectableText;
class Text;
}  // namespace nb_design

namespace nb_sync_screens {

namespace detail {
class NavRow;
}

// The seams the screens take from the application: the screens of other issues that the
// devices list pushes, and the file dialogs.
struct Screens {
  std::function<nb_design::NavPage*()> addDevice;
  std::function<nb_design::NavPage*()> scanComputer;
  std::shared_ptr<SaveDialog> saveDialog = SaveDialog::system();
  std::shared_ptr<ImportFileChooser> importChooser = ImportFileChooser::system();
  PinFetchView::Fetch fetch;  // the real fetcher when empty
  // The polkit authority that export asks; the system bus's when empty.
  std::shared_ptr<nb_kit_platform::PolkitAuthentication> authority;
  // What the onboarding screens' pending-approval content reads; its model must be set.
  nb_screens::ScreenContext screenContext;
};

ExportContext exportContext(nb_app::AppModel& model, const Screens& screens);
ImportContext importContext(nb_app::AppModel& model, const Screens& screens);
DevicesContext devicesContext(nb_app::AppModel& model, const Screens& screens);

// Shows a screen on the navigation the sections sit in (the Settings window's stack).
using Push = std::function<void(nb_design::NavPage* page)>;
using SectionBuilder = std::function<QWidget*(nb_app::AppModel& model, const Push& push)>;

// What the application's windows take of these screens: the Settings sections "Sync" and
// "Import & export", the footer under the item list, the alerts over the main window, and the
// onboarding screens' server fields and "manual" sign-in screen.
SectionBuilder syncSectionBuilder(Screens screens);
SectionBuilder importExportSectionBuilder(Screens screens);
std::function<QWidget*()> statusFooterMaker(nb_app::AppModel& model);
std::function<void(QWidget* root)> syncAlertsAttacher(nb_app::AppModel& model);
std::function<nb_screens::ServerFields*(QWidget* parent)> serverFieldsMaker(
    nb_app::AppModel& model, PinFetchView::Fetch fetch = {});
std::function<nb_design::NavPage*()> manualSignInMaker(nb_app::AppModel& model, Screens screens);

}  // namespace nb_sync_screens

namespace nb_sync_screens {

// This device's key: where it lives, the software-key warning, its code; or why it failed.
class DeviceKeyRow : public QWidget {
 public:
  explicit DeviceKeyRow(nb_app::AppModel& model, QWidget* parent = nullptr);
  void refresh();
  const DeviceKeyLook& look() const { return look_; }

 private:
  nb_app::AppModel& model_;
  DeviceKeyLook look_;
  QWidget* key_;
  nb_design::Text* value_;
  nb_design::Text* warning_;
  nb_design::SelectableText* fingerprint_;
  QWidget* error_;
  nb_design::Text* errorText_;
};

// The settings sections: the alarm banner while an alarm is recorded, and "Sync", one under
// the other, for the settings form to place among its own.
class SyncSettingsSection : public QWidget {
  Q_OBJECT

 public:
  SyncSettingsSection(nb_app::AppModel& model, Screens screens, Push push,
                      QWidget* parent = nullptr);
  ~SyncSettingsSection() override;
  void refresh();
  const SyncSectionLook& look() const { return look_; }
  // The open sign-in sheet and sign-out confirmation, if any.
  QDialog* signInSheet() const { return signIn_; }
  QMessageBox* signOutConfirmation() const { return signOut_; }
  nb_design::FormSection* alarmSection() const { return alarm_; }
  nb_design::FormSection* section() const { return section_; }

 protected:
  // Each time it comes on screen the server's information (and the account's) is asked again;
  // leaving the screen cancels what is still unanswered.
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void openSignIn();
  void confirmSignOut();
  nb_app::AppModel& model_;
  Screens screens_;
  Push push_;
  SyncSectionLook look_;
  std::stop_source appearance_;  // the refresh of the current appearance
  nb_design::FormSection* alarm_ = nullptr;
  nb_design::Text* alarmText_ = nullptr;
  nb_design::FormSection* section_ = nullptr;
  detail::NavRow* server_ = nullptr;
  QWidget* signedInAs_ = nullptr;
  nb_design::Text* signedInAsValue_ = nullptr;
  QWidget* adminNote_ = nullptr;
  QWidget* status_ = nullptr;
  nb_design::NBButton* syncNow_ = nullptr;
  nb_design::NBButton* signInAgain_ = nullptr;
  detail::NavRow* devices_ = nullptr;
  nb_design::NBButton* signOutButton_ = nullptr;
  detail::NavRow* registerOnly_ = nullptr;
  QWidget* deviceRemoved_ = nullptr;
  nb_design::NBButton* signInButton_ = nullptr;
  detail::NavRow* invite_ = nullptr;
  DeviceKeyRow* deviceKey_ = nullptr;
  QPointer<QDialog> signIn_;
  QPointer<QMessageBox> signOut_;
};

}  // namespace nb_sync_screens

namespace nb_sync_screens {

// The sync news over the whole main window, in every state of it: the integrity alert, the
// approval sheet of the first pending device (none while locked or while the alert shows), and
// the restored-items alert. Attached once to the window's root.
class SyncAlerts : public QObject {
 public:
  SyncAlerts(QWidget* root, nb_app::AppModel& model);
  SyncAlertsLook look() const;
  QMessageBox* integrityAlert() const { return integrity_; }
  DeviceApprovalSheet* approvalSheet() const { return approval_; }
  QMessageBox* restoredAlert() const { return restored_; }

 private:
  void refresh();
  void apply();
  QWidget* root_;
  nb_app::AppModel& model_;
  QPointer<QMessageBox> integrity_;
  QPointer<DeviceApprovalSheet> approval_;
  std::optional<std::string> approvalFor_;
  QPointer<QMessageBox> restored_;
  bool refreshing_ = false;
  bool again_ = false;
};

}  // namespace nb_sync_screens

namespace nb_sync_screens {

// The sync server's address and pins; locked while signed in.
class ServerSettingsView : public nb_design::NavPage {
 public:
  ServerSettingsView(nb_app::AppModel& model, Screens screens, QWidget* parent = nullptr);
  void save();
  ServerFields* fields() const { return fields_; }
  nb_design::NBButton* saveButton() const { return save_; }

 protected:
  void appeared() override;

 private:
  static Task<void> run(QPointer<ServerSettingsView> self, QPointer<nb_app::AppModel> model,
                        std::string url, std::vector<std::string> pins);
  void refresh();
  nb_app::AppModel& model_;
  ServerFields* fields_;
  nb_design::FormSection* saveSection_;
  nb_design::NBButton* save_;
  bool saving_ = false;
};

// Registers this vault's account on the server.
class RegisterServerView : public nb_design::NavPage {
 public:
  explicit RegisterServerView(nb_app::AppModel& model, QWidget* parent = nullptr);
  void submit();
  nb_design::NBTextField* emailField() const { return email_; }
  nb_design::NBTextField* tokenField() const { return token_; }
  nb_design::NBTextField* passwordField() const { return password_; }
  nb_design::NBButton* button() const { return register_; }

 private:
  static Task<void> run(QPointer<RegisterServerView> self, QPointer<nb_app::AppModel> model,
                        nb_kit::SecretString token, std::string email,
                        nb_kit::SecretString password);
  void refresh();
  nb_app::AppModel& model_;
  nb_design::NBTextField* email_;
  nb_design::NBTextField* token_;
  nb_design::NBTextField* password_;
  nb_design::NBButton* register_;
  bool busy_ = false;
};

// Signs this device in to its server again with the master password.
class SignInAgainView : public nb_design::Sheet {
 public:
  SignInAgainView(QWidget* parent, nb_app::AppModel& model, nb_screens::ScreenContext screens);
  void submit();
  bool pending() const { return pendingState_; }
  nb_design::NBTextField* passwordField() const { return password_; }
  nb_design::NBButton* button() const { return button_; }

 private:
  static Task<void> run(QPointer<SignInAgainView> self, QPointer<nb_app::AppModel> model,
                        nb_kit::SecretString password);
  void refresh();
  nb_app::AppModel& model_;
  nb_design::FormView* form_;
  QWidget* pending_;
  nb_design::NBTextField* password_;
  nb_design::NBButton* button_;
  bool busy_ = false;
  bool pendingState_ = false;
};

// Signs this computer in by hand to an account that exists on a server.
class NewDeviceSignInView : public nb_design::NavPage {
 public:
  NewDeviceSignInView(nb_app::AppModel& model, Screens screens, QWidget* parent = nullptr);
  void submit();
  bool pending() const { return pendingState_; }
  ServerFields* fields() const { return fields_; }
  nb_design::NBTextField* emailField() const { return email_; }
  nb_design::NBTextField* passwordField() const { return password_; }
  nb_design::NBTextField* secretKeyField() const { return secretKey_; }
  nb_design::NBButton* button() const { return button_; }

 protected:
  void appeared() override;

 private:
  struct Attempt {
    bool saveServer;
    std::string url;
    std::vector<std::string> pins;
    std::string email;
    nb_kit::SecretString password;
    nb_kit::SecretString secretKey;
  };
  static Task<void> run(QPointer<NewDeviceSignInView> self, QPointer<nb_app::AppModel> model,
                        Attempt attempt);
  void refresh();
  nb_app::AppModel& model_;
  ServerFields* fields_;
  nb_screens::PendingApprovalContent* pending_;
  nb_design::NBTextField* email_;
  nb_design::NBTextField* password_;
  nb_design::NBTextField* secretKey_;
  nb_design::NBButton* button_;
  nb_design::NBButton* startOver_;
  bool busy_ = false;
  bool pendingState_ = false;
};

// The settings section "Import & export": its two links, disabled while locked.
class ImportExportSection : public QWidget {
  Q_OBJECT

 public:
  ImportExportSection(nb_app::AppModel& model, Screens screens, Push push,
                      QWidget* parent = nullptr);
  nb_design::FormSection* section() const { return section_; }

 private:
  nb_app::AppModel& model_;
  Screens screens_;
  Push push_;
  nb_design::FormSection* section_ = nullptr;
};

}  // namespace nb_sync_screens
