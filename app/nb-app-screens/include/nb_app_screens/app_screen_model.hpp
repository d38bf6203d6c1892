// The screens' model over the application's: every member is the AppModel's own, and every
// change of what the screens read is announced as changed().
#pragma once

#include <functional>
#include <string>

#include "nb_app/app_model.hpp"
#include "nb_screens/screen_model.hpp"

namespace nb_app_screens {

using nb_kit::SecretString;
using nb_kit::SetupInfo;
using nb_kit::Task;
using nb_kit_platform::EmergencyKit;

// Keeps no state of the application itself: reads go through to the AppModel when asked, so
// nothing here can fall out of step with it. The AppModel is held by reference and not owned, so
// it must outlive this object.
class AppScreenModel final : public nb_screens::ScreenModel {
  Q_OBJECT

 public:
  // How the device owner is asked to prove themselves; the system's authority unless given.
  using Authenticate = std::function<nb_kit::Task<bool>(std::string reason)>;

  // An empty `authenticate` is replaced in the constructor. Tests pass their own, so that no
  // system prompt is needed.
  explicit AppScreenModel(nb_app::AppModel& model, Authenticate authenticate = {},
                          QObject* parent = nullptr);

  nb_app::AppModel& model() const { return model_; }

  std::optional<std::string> storageError() const override;
  bool hasAccount() const override;
  bool isLocked() const override;
  std::optional<std::string> errorMessage() const override;
  void setErrorMessage(std::optional<std::string> message) override;
  bool biometricUnlockEnabled() const override;
  bool biometricPromptShown() const override;
  // The caller gives the time, so the answer holds for that moment and not for later ones.
  bool passwordRequired(nb_kit::Date now) const override;
  int recheckIntervalDays() const override;
  bool hasStoredSecretKey() override;
  std::string serverURL() const override;
  // No value while the model has no device key.
  std::optional<std::string> deviceKeyFingerprint() const override;
  std::shared_ptr<nb_kit::VaultService> vault() const override;

  Task<bool> authenticate(std::string reason) override;
  Task<void> unlock(SecretString masterPassword, std::optional<SecretString> secretKey) override;
  Task<void> unlockWithBiometrics() override;
  Task<std::optional<SecretString>> createAccount(SecretString masterPassword) override;
  Task<bool> prepareServerForNewAccount(std::string url, std::vector<std::string> pins) override;
  Task<bool> registerAccount(SecretString setupToken, std::string email,
                             SecretString masterPassword) override;
  Task<std::optional<EmergencyKit>> emergencyKit(std::optional<SecretString> secretKey) override;
  Task<std::optional<SetupInfo>> readSetupCode(std::filesystem::path file) override;
  std::optional<SetupInfo> parseSetupCode(const SecretString& text) override;
  // Three outcomes in one value: nothing means it failed, true that another device must still
  // approve, false that it is signed in. A present value alone does not mean the user is in.
  Task<std::optional<bool>> signIn(SetupInfo setup, SecretString masterPassword) override;
  Task<void> loadState() override;

 private:
  nb_app::AppModel& model_;
  // Not empty once the constructor has run, so authenticate() calls it unchecked.
  Authenticate authenticate_;
};

}  // namespace nb_app_screens
