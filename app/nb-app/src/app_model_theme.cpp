// AppModel: the colour theme and appearance that follow the vault, and owner authentication.
#include <QPointer>

#include "model_support.hpp"
#include "nb_app/app_model.hpp"
#include "nb_app/themes.hpp"

namespace nb_app {

namespace {

// The stored theme when it names one, else the default.
std::string effectiveTheme(const nb_kit::Defaults& shared) {
  const auto stored = shared.string(AppModel::kColorThemeKey);
  return stored && isColorTheme(*stored) ? *stored : std::string(kDefaultColorTheme);
}

}  // namespace

// Pulls the vault's theme into two local stores: the colour theme goes to the shared defaults, the
// appearance to the model's own. Each value is checked before it is written, so an unknown name
// from the vault leaves the local setting as it was.
Task<void> AppModel::applySyncedTheme() {
  QPointer<AppModel> self(this);
  auto& shared = *environment_.sharedDefaults;
  if (!shared.boolean(kThemeSyncKey).value_or(false) || isLocked_) co_return;
  auto theme = co_await vault_->appTheme();
  // The model may be gone after the wait, so self is tested before any member is used again; a
  // failed read ends here too.
  if (!self || !theme) co_return;
  // Compared with the effective theme, not the stored one: when nothing is stored and the default
  // arrives, no write happens.
  if (theme->theme && isColorTheme(*theme->theme) && *theme->theme != effectiveTheme(shared)) {
    shared.set(kColorThemeKey, *theme->theme);
  }
  if (theme->appearance && isAppearance(*theme->appearance) &&
      defaults_->string(kAppearanceKey) != theme->appearance) {
    defaults_->set(kAppearanceKey, *theme->appearance);
  }
}

Task<void> AppModel::pushThemeToVault() {
  QPointer<AppModel> self(this);
  auto& shared = *environment_.sharedDefaults;
  if (!shared.boolean(kThemeSyncKey).value_or(false) || isLocked_) co_return;
  // Both fields are filled: an unset or unknown theme goes out as the default, an unset appearance
  // as "system".
  nb_kit::SyncedTheme theme{effectiveTheme(shared),
                            defaults_->string(kAppearanceKey).value_or("system")};
  auto stored = co_await vault_->setAppTheme(std::move(theme));
  if (!self) co_return;
  if (stored) {
    sync_->localChangeDidHappen();
  } else {
    setErrorMessage(stored.error().errorDescription());
  }
}

Task<void> AppModel::setThemeSync(bool on) {
  QPointer<AppModel> self(this);
  // The switch is kept even while locked; only the exchange with the vault has to wait.
  environment_.sharedDefaults->set(kThemeSyncKey, on);
  if (!on || isLocked_) co_return;
  auto theme = co_await vault_->appTheme();
  if (!self) co_return;
  // A vault that already holds either value wins over this device's settings.
  if (theme && (theme->theme || theme->appearance)) {
    co_await applySyncedTheme();
  } else {
    co_await pushThemeToVault();
  }
}

Task<bool> AppModel::authenticate(std::string reason) {
  static nb_kit_platform::PolkitAuthentication authority;
  co_return co_await authenticate(std::move(reason), authority);
}

Task<bool> AppModel::authenticate(std::string, nb_kit_platform::PolkitAuthentication& by) {
  // The authority shows its own prompt for the action; the reason is ours to log, not to show.
  const auto answer = co_await by.authenticateAsync();
  // Any answer other than authorized counts as a refusal.
  co_return answer == nb_kit_platform::Authorization::authorized;
}

}  // namespace nb_app
