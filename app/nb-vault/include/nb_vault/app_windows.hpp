// The vault and Settings windows over the application model: their sources read the model, and
// its signals refresh them. Every window of one model changes items through the same queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "nb_kit/defaults.hpp"
#include "nb_vault/item_actions.hpp"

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

struct VaultWindowOptions {
  // The scene's "vault.selection", kept by whoever keeps the scene.
  std::optional<std::string>* selection = nullptr;
  std::function<void()> openSettings;
  std::function<QWidget*()> statusFooter;
};
VaultWindow* makeVaultWindow(nb_app::AppModel& model, VaultWindowOptions options,
                             QWidget* parent = nullptr);

struct SettingsWindowOptions {
  // The application group's suite ("colorTheme", "colorTheme.sync").
  std::shared_ptr<nb_kit::Defaults> sharedDefaults;
  // Asked off the main thread when the window opens.
  std::shared_ptr<nb_kit_platform::SystemAuthentication> authentication;
  std::function<QWidget*()> syncSection;
  std::function<QWidget*()> importExportSection;
  std::function<QWidget*()> emergencyKitSection;
};
SettingsWindow* makeSettingsWindow(nb_app::AppModel& model, SettingsWindowOptions options,
                                   QWidget* parent = nullptr);

}  // namespace nb_vault
