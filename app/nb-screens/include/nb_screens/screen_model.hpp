// What the onboarding and device-link screens use of the application model, and the platform
// seams they are given: the file dialogs. The application model implements ScreenModel (an
// adapter over AppModel); tests give a scripted one.
//
// Every member belongs to the main thread. Operations report failure by leaving the error's text
// in errorMessage(), which the root view's alert shows, unless their result says otherwise.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "nb_kit/records.hpp"
#include "nb_kit/vault_service.hpp"
#include "nb_kit_platform/emergency_kit.hpp"

namespace nb_design {
class FormView;
class NavPage;
}  // namespace nb_design

namespace nb_screens {

using nb_kit::SecretString;
using nb_kit::SetupInfo;
using nb_kit::Task;
using nb_kit_platform::EmergencyKit;

class ScreenModel : public QObject {
  Q_OBJECT

 public:
  // ---- state; changed() follows every change of it ----
  virtual std::optional<std::string> storageError() const = 0;
  virtual bool hasAccount() const = 0;
  virtual bool isLocked() const = 0;
  virtual std::optional<std::string> errorMessage() const = 0;
  // Notifies only when the value changes.
  virtual void setErrorMessage(std::optional<std::string> message) = 0;
  virtual bool biometricUnlockEnabled() const = 0;
  // The automatic system-authentication prompt was offered since the last lock.
  virtual bool biometricPromptShown() const = 0;
  // The periodic master-password recheck is due.
  virtual bool passwordRequired(nb_kit::Date now) const = 0;
  // 7, 14 or 30.
  virtual int recheckIntervalDays() const = 0;
  // A Secret Key is stored on this device (read from the keyring, no prompt).
  virtual bool hasStoredSecretKey() = 0;
  // The configured server's address as entered; empty without one.
  virtual std::string serverURL() const = 0;
  // This device's key fingerprint (32 hex digits) once its key is loaded.
  virtual std::optional<std::string> deviceKeyFingerprint() const = 0;
  virtual std::shared_ptr<nb_kit::VaultService> vault() const = 0;

  // ---- operations ----
  // True only when the device owner authenticated now.
  virtual Task<bool> authenticate(std::string reason) = 0;
  virtual Task<void> unlock(SecretString masterPassword, std::optional<SecretString> secretKey) = 0;
  virtual Task<void> unlockWithBiometrics() = 0;
  // The new Secret Key; nothing on failure.
  virtual Task<std::optional<SecretString>> createAccount(SecretString masterPassword) = 0;
  virtual Task<bool> prepareServerForNewAccount(std::string url, std::vector<std::string> pins) = 0;
  virtual Task<bool> registerAccount(SecretString setupToken, std::string email,
                                     SecretString masterPassword) = 0;
  // The Kit of this device, or of the given new Secret Key.
  virtual Task<std::optional<EmergencyKit>> emergencyKit(std::optional<SecretString> secretKey) = 0;
  virtual Task<std::optional<SetupInfo>> readSetupCode(std::filesystem::path file) = 0;
  virtual std::optional<SetupInfo> parseSetupCode(const SecretString& text) = 0;
  // Nothing: failed; true: signed in, waiting for approval; false: signed in.
  virtual Task<std::optional<bool>> signIn(SetupInfo setup, SecretString masterPassword) = 0;
  virtual Task<void> loadState() = 0;

 Q_SIGNALS:
  void changed();
};

// The file dialogs, behind a seam so that tests choose the file.
class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // A PDF or image file to open; nothing when cancelled.
  virtual Task<std::optional<std::filesystem::path>> openKitFile(QWidget* parent) = 0;
  // Where to save a PDF, proposing the name; nothing when cancelled.
  virtual Task<std::optional<std::filesystem::path>> savePDF(QWidget* parent,
                                                             std::string proposedName) = 0;
  // The platform's dialogs.
  static std::shared_ptr<FileChooser> system();
};

class ServerFields;

// What the screens are given: the model, the seams, and the views of the sync screens that the
// onboarding screens embed (stand-ins when not given).
struct ScreenContext {
  ScreenModel* model = nullptr;
  std::shared_ptr<FileChooser> files;
  // This computer's name for the pending-approval text.
  std::string hostName;
  // The server address and pin fields of the create-account form.
  std::function<ServerFields*(QWidget* parent)> serverFields;
  // The screen of the onboarding route "manual".
  std::function<nb_design::NavPage*()> manualSignIn;
};

}  // namespace nb_screens
