// The Settings window: appearance, security, the sync, browser, import and export and Emergency
// Kit sections of their own screens, the account section, "Lock now" and the version; the
// sign-out sequence with its second chance, the delete-account sheet and the model's error alert.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "nb_design/form.hpp"
#include "nb_kit/defaults.hpp"
#include "nb_kit/password_recheck.hpp"
#include "nb_kit/vault_service.hpp"
#include "nb_kit_flows/auto_lock_policy.hpp"
#include "nb_vault/settings.hpp"
#include "nb_vault/settings_view.hpp"

class QComboBox;
#include <QMessageBox>

namespace nb_design {
class NBButton;
class Segmented;
class Switch;
class Text;
}  // namespace nb_design

namespace nb_vault {

// Shows a screen on top of the Settings window's navigation stack.
using SettingsPush = std::function<void(nb_design::NavPage* page)>;
// Builds a section of another screen for a new Settings view; nothing: left out.
using SettingsSectionMaker = std::function<QWidget*(const SettingsPush& push)>;

// What the window reads and calls of the application model; the owner calls refresh() when the
// model's state changes.
struct SettingsSource {
  std::function<bool()> isLocked;
  std::function<bool()> biometricUnlockEnabled;
  std::function<bool()> biometryAvailable;
  std::function<QString()> biometryName;
  std::function<std::string()> serverURL;
  std::function<nb_kit_flows::AutoLockPolicy()> policy;
  std::function<void(nb_kit_flows::AutoLockPolicy)> setPolicy;
  std::function<nb_kit::PasswordRecheck::Interval()> recheckInterval;
  std::function<void(nb_kit::PasswordRecheck::Interval)> setRecheckInterval;
  std::function<std::optional<std::string>()> errorMessage;
  std::function<void(std::optional<std::string>)> setErrorMessage;
  // "appearance" in the standard defaults; "colorTheme" and "colorTheme.sync" in the shared.
  std::shared_ptr<nb_kit::Defaults> standardDefaults;
  std::shared_ptr<nb_kit::Defaults> sharedDefaults;
  std::function<nb_kit::Task<void>(bool)> setThemeSync;
  std::function<nb_kit::Task<void>()> pushThemeToVault;
  std::function<nb_kit::Task<void>(bool)> setBiometricUnlock;
  std::function<void()> lock;
  std::function<nb_kit::Task<std::optional<std::string>>(bool)> signOutDevice;
  std::function<nb_kit::Task<std::optional<std::string>>(nb_kit::SecretString)> deleteAccount;
  // The sections of other screens, in this order after Security; none: left out.
  SettingsSectionMaker syncSection;
  SettingsSectionMaker browserSection;
  SettingsSectionMaker importExportSection;
  SettingsSectionMaker emergencyKitSection;
};

class SettingsView : public nb_design::NavPage {
 public:
  explicit SettingsView(SettingsSource source, QWidget* parent = nullptr);
  ~SettingsView() override;

  // Follows the model's state.
  void refresh();

  ThemeSwatches* swatches() const { return swatches_; }
  nb_design::Segmented* appearance() const { return appearance_; }
  nb_design::Switch* syncTheme() const { return syncTheme_; }
  QComboBox* autoLock() const { return autoLock_; }
  nb_design::Switch* lockOnSleep() const { return lockOnSleep_; }
  nb_design::Switch* biometric() const { return biometric_; }
  QComboBox* recheck() const { return recheck_; }
  QWidget* recheckRow() const { return recheckRow_; }
  nb_design::NBButton* signOutButton() const { return signOut_; }
  nb_design::NBButton* deleteAccountButton() const { return deleteAccount_; }
  nb_design::NBButton* lockNowButton() const { return lockNow_; }
  nb_design::Text* version() const { return version_; }
  nb_design::FormSection* securitySection() const { return security_; }
  nb_design::FormSection* accountSection() const { return account_; }
  // The open dialogs, if any (tests answer them).
  QMessageBox* signOutQuestionBox() const { return signOutQuestion_; }
  QMessageBox* signOutProblemBox() const { return signOutProblem_; }
  DeleteAccountSheet* deleteSheet() const { return deleteSheet_; }
  nb_design::MessageAlert* errorAlert() const { return alert_; }

  void askToSignOut();
  void askToDeleteAccount();

 private:
  void chooseTheme(nb_design::NBColorTheme theme);
  void chooseAppearance(int index);
  static nb_kit::Task<void> signOut(QPointer<SettingsView> self, bool discardUnsynced);
  void showProblem(const QString& problem);

  SettingsSource source_;
  bool refreshing_ = false;
  ThemeSwatches* swatches_;
  nb_design::Segmented* appearance_;
  nb_design::Switch* syncTheme_;
  nb_design::FormSection* security_;
  QComboBox* autoLock_;
  nb_design::Switch* lockOnSleep_;
  nb_design::Switch* biometric_;
  QWidget* recheckRow_;
  QComboBox* recheck_;
  nb_design::FormSection* account_;
  nb_design::NBButton* signOut_;
  nb_design::NBButton* deleteAccount_;
  nb_design::NBButton* lockNow_;
  nb_design::Text* version_;
  nb_design::MessageAlert* alert_;
  QPointer<QMessageBox> signOutQuestion_;
  QPointer<QMessageBox> signOutProblem_;
  QPointer<DeleteAccountSheet> deleteSheet_;
};

// The Settings window: the view at the root of a navigation stack, 460 wide, so that the
// sections' rows can push their screens.
class SettingsWindow : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsWindow(SettingsSource source, QWidget* parent = nullptr);
  SettingsView* view() const { return view_; }
  nb_design::NavStack* stack() const { return stack_; }

 private:
  SettingsView* view_;
  nb_design::NavStack* stack_;
};

}  // namespace nb_vault
