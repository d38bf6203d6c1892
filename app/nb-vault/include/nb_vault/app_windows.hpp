// The vault and Settings windows over the application model: their sources read the model, and
// its signals refresh them. Every window of one model changes items through the same queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "nb_kit/defaults.hpp"
#include "nb_screens/screen_model.hpp"
#include "nb_vault/item_actions.hpp"
#include "nb_vault/settings_window.hpp"

namespace nb_app {
class AppModel;
}
namespace nb_kit_platform {
class SystemAuthentication;
}

namespace nb_vault {

class VaultWindow;
class SettingsWindow;

// The item actions of this model, made once and owned by it.
ItemActions& itemActions(nb_app::AppModel& model);

// The window scenes' saved state (the vault window's selection), kept across launches in the
// container's "scene.json", apart from the settings whose changes the application watches; in
// memory without a container.
std::shared_ptr<nb_kit::Defaults> sceneStorage();

struct VaultWindowOptions {
  // None: sceneStorage().
  std::shared_ptr<nb_kit::Defaults> scene;
  std::function<void()> openSettings;
  std::function<QWidget*()> statusFooter;
};
VaultWindow* makeVaultWindow(nb_app::AppModel& model, VaultWindowOptions options,
                             QWidget* parent = nullptr);

// A section that another module draws in the Settings window ("Sync", "Import & Export"). It is
// called for each Settings window built (a change of colour theme builds a new one); its rows show
// their screens with `push`. Nothing: the section is left out.
using SettingsSectionBuilder =
    std::function<QWidget*(nb_app::AppModel& model, const SettingsPush& push)>;

struct SettingsWindowOptions {
  // The application group's suite ("colorTheme", "colorTheme.sync").
  std::shared_ptr<nb_kit::Defaults> sharedDefaults;
  // Asked off the main thread when the window opens.
  std::shared_ptr<nb_kit_platform::SystemAuthentication> authentication;
  SettingsSectionBuilder syncSection;
  SettingsSectionBuilder importExportSection;
  // The screens' context of the "Emergency Kit" section; without a model it is left out.
  nb_screens::ScreenContext emergencyKit;
};
SettingsWindow* makeSettingsWindow(nb_app::AppModel& model, SettingsWindowOptions options,
                                   QWidget* parent = nullptr);

}  // namespace nb_vault
