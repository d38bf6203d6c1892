/*
 * Passes the screens' reads and operations on to the AppModel and turns a chosen set of its
 * signals into the one signal changed(). Reads ask the AppModel at the time of the call, so a
 * screen that reads again on changed() sees the new value. Operations move their arguments into
 * the AppModel's task and return that task as it is. Owner authentication is the exception: it
 * goes through the function given to the constructor.
 */
#include "nb_app_screens/app_screen_model.hpp"

namespace nb_app_screens {

using nb_app::AppModel;

AppScreenModel::AppScreenModel(AppModel& model, Authenticate authenticate, QObject* parent)
    : model_(model), authenticate_(std::move(authenticate)) {
  setParent(parent);
  // Calling an empty std::function throws, so the default is filled in here, once.
  if (!authenticate_) {
    // A lambda, because AppModel::authenticate is overloaded and its bare name would not tell
    // std::function which one is meant.
    authenticate_ = [](std::string reason) { return AppModel::authenticate(std::move(reason)); };
  }
  // Everything the screens read, and nothing else: the item list and the activity clock
  // change often and no screen here shows them.
  for (auto signal :
       {&AppModel::hasAccountChanged, &AppModel::isLockedChanged, &AppModel::errorMessageChanged,
        &AppModel::biometricUnlockEnabledChanged, &AppModel::biometricPromptShownChanged,
        &AppModel::serverURLChanged, &AppModel::deviceKeyChanged, &AppModel::storageErrorChanged,
        &AppModel::passwordRecheckIntervalChanged, &AppModel::startedChanged}) {
    // Signal to signal, with no slot between. The connection ends when either object is destroyed.
    // A read added to the screens needs its signal in the list above, or the screens are not told
    // when it changes.
    connect(&model_, signal, this, &ScreenModel::changed);
  }
}

std::optional<std::string> AppScreenModel::storageError() const {
  return model_.storageError();
}
bool AppScreenModel::hasAccount() const {
  return model_.hasAccount();
}
bool AppScreenModel::isLocked() const {
  return model_.isLocked();
}
std::optional<std::string> AppScreenModel::errorMessage() const {
  return model_.errorMessage();
}
// Emits nothing itself: changed() comes back through errorMessageChanged, so setting the same
// message again stays silent.
void AppScreenModel::setErrorMessage(std::optional<std::string> message) {
  model_.setErrorMessage(std::move(message));
}
bool AppScreenModel::biometricUnlockEnabled() const {
  return model_.biometricUnlockEnabled();
}
bool AppScreenModel::biometricPromptShown() const {
  return model_.biometricPromptShown();
}
bool AppScreenModel::passwordRequired(nb_kit::Date now) const {
  return model_.passwordRecheck().passwordRequired(now);
}
// The interval's enumerators carry their number of days as value: thirtyDays reads as 30.
int AppScreenModel::recheckIntervalDays() const {
  return static_cast<int>(model_.passwordRecheckInterval());
}
bool AppScreenModel::hasStoredSecretKey() {
  return model_.hasStoredSecretKey();
}
std::string AppScreenModel::serverURL() const {
  return model_.serverURL();
}
// Worked out from the key on each call; the reference avoids copying the shared pointer.
std::optional<std::string> AppScreenModel::deviceKeyFingerprint() const {
  const auto& key = model_.deviceKey();
  if (!key) return std::nullopt;
  return nb_kit::fingerprint(*key);
}
// Returns a shared pointer, so a caller that keeps it keeps the vault service alive too.
std::shared_ptr<nb_kit::VaultService> AppScreenModel::vault() const {
  return model_.vaultPointer();
}

Task<bool> AppScreenModel::authenticate(std::string reason) {
  return authenticate_(std::move(reason));
}
// Not a coroutine: the model's task is handed on, and nothing in it refers back to this object.
Task<void> AppScreenModel::unlock(SecretString masterPassword,
                                  std::optional<SecretString> secretKey) {
  return model_.unlock(std::move(masterPassword), std::move(secretKey));
}
Task<void> AppScreenModel::unlockWithBiometrics() {
  return model_.unlockWithBiometrics();
}
Task<std::optional<SecretString>> AppScreenModel::createAccount(SecretString masterPassword) {
  return model_.createAccount(std::move(masterPassword));
}
Task<bool> AppScreenModel::prepareServerForNewAccount(std::string url,
                                                      std::vector<std::string> pins) {
  return model_.prepareServerForNewAccount(std::move(url), std::move(pins));
}
Task<bool> AppScreenModel::registerAccount(SecretString setupToken, std::string email,
                                           SecretString masterPassword) {
  return model_.registerAccount(std::move(setupToken), std::move(email), std::move(masterPassword));
}
Task<std::optional<EmergencyKit>> AppScreenModel::emergencyKit(
    std::optional<SecretString> secretKey) {
  return model_.emergencyKit(std::move(secretKey));
}
Task<std::optional<SetupInfo>> AppScreenModel::readSetupCode(std::filesystem::path file) {
  return model_.readSetupCode(std::move(file));
}
std::optional<SetupInfo> AppScreenModel::parseSetupCode(const SecretString& text) {
  return model_.parseSetupCode(std::string(text.view()));
}
Task<std::optional<bool>> AppScreenModel::signIn(SetupInfo setup, SecretString masterPassword) {
  return model_.signIn(std::move(setup), std::move(masterPassword));
}
Task<void> AppScreenModel::loadState() {
  return model_.loadState();
}

}  // namespace nb_app_screens
