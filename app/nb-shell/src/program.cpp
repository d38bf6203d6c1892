/*
 * Puts the program together over one model: the look, the screens' model and the commands come
 * first, then the Shell, which gets two callbacks that build its windows' contents. A theme change
 * runs those callbacks again, so they take what they need from members that outlive the widgets.
 * The screens get the model and the file chooser through a context assembled in two steps.
 */
#include "nb_shell/program.hpp"

#include <QMainWindow>

#include "nb_app/make_model.hpp"
#include "nb_app_screens/app_screen_model.hpp"
#include "nb_design/appearance.hpp"
#include "nb_kit_core/bootstrap.hpp"
#include "nb_kit_platform/polkit.hpp"
#include "nb_screens/device_link.hpp"
#include "nb_screens/root_view.hpp"
#include "nb_shell/look.hpp"
#include "nb_shell/shell.hpp"
#include "nb_sync_screens/app_screens.hpp"
#include "nb_vault/app_windows.hpp"
#include "nb_vault/settings_window.hpp"
#include "nb_vault/vault_window.hpp"

namespace nb_shell {

Program::Program(nb_app::AppModel& model, ProgramParts parts, QObject* parent)
    : QObject(parent), model_(model), parts_(std::move(parts)) {
  // The model's own suite holds "appearance"; the model outlives the program.
  look_ =
      std::make_unique<Look>(std::shared_ptr<nb_kit::Defaults>(&model_.defaults(), [](auto*) {}),
                             parts_.sharedDefaults, parts_.portal, parts_.platform);
  // Made before shell_, since the builders hand out this pointer.
  screens_ = std::make_unique<nb_app_screens::AppScreenModel>(model_);
  commands_ = new nb_vault::VaultCommands(this);
  shell_ = std::make_unique<Shell>(Shell::Parts{
      .model = &model_,
      .look = look_.get(),
      .main = [this] { return buildMain(); },
      .settings = [this] { return buildSettings(); },
      .editActions = {commands_->find()},
  });
}

// Resetting shell_ by hand keeps look_, screens_ and commands_ alive while the windows go,
// whatever order the members are declared in.
Program::~Program() {
  // The windows first: their screens hold the screens' model.
  shell_.reset();
}

// The caller owns the result, which has no parent.
Program* Program::make(nb_app::AppModel& model, QPalette platform) {
  namespace bs = nb_kit_core::bootstrap;
  ProgramParts parts;
  parts.sharedDefaults = bs::sharedDefaults();
  parts.authentication = nb_kit_platform::PolkitAuthentication::shared();
  parts.files = nb_screens::FileChooser::system();
  parts.portal = new nb_design::SettingsPortal;
  parts.platform = std::move(platform);
  auto* program = new Program(model, std::move(parts));
  // The portal is made before there is a program to own it. As a child it is deleted after the
  // members, so it outlives look_, which holds a plain pointer to it.
  program->parts_.portal->setParent(program);
  // The constructor does not watch the files: a Program made directly follows a changed setting
  // only when reread() is called.
  program->look().watchFiles();
  return program;
}

// The lambdas look shell_ up when they run, so the content can be built before shell_ is assigned.
QWidget* Program::buildMain() {
  nb_screens::RootView::Builders builders{
      .vault = [this]() -> QWidget* {
        return nb_vault::makeVaultWindow(
            model_, {
                        .scene = parts_.scene,
                        .openSettings = [this] { shell_->openSettings(); },
                        .statusFooter = nb_sync_screens::statusFooterMaker(model_),
                    });
      },
      .attachSyncAlerts = nb_sync_screens::syncAlertsAttacher(model_),
  };
  return new nb_screens::RootView(context(), std::move(builders));
}

QWidget* Program::buildSettings() {
  const nb_sync_screens::Screens screens = syncScreens();
  return nb_vault::makeSettingsWindow(
      model_, {
                  .sharedDefaults = parts_.sharedDefaults,
                  .authentication = parts_.authentication,
                  .syncSection = nb_sync_screens::syncSectionBuilder(screens),
                  .importExportSection = nb_sync_screens::importExportSectionBuilder(screens),
                  .emergencyKit = context(),
              });
}

// manualSignIn stays empty because context() fills it from syncScreens(), which itself starts
// here; filling it here would recurse without end.
nb_screens::ScreenContext Program::baseContext() const {
  return {
      .model = screens_.get(),
      .files = parts_.files,
      .hostName = parts_.hostName,
      .serverFields = nb_sync_screens::serverFieldsMaker(model_),
      .manualSignIn = {},
  };
}

// The page makers hold the context by value, so they stay usable after this call returns, but only
// as long as screens_ lives.
nb_sync_screens::Screens Program::syncScreens() const {
  nb_sync_screens::Screens screens;
  const nb_screens::ScreenContext base = baseContext();
  screens.addDevice = [base]() -> nb_design::NavPage* {
    return new nb_screens::AddDeviceView(base);
  };
  screens.scanComputer = [base]() -> nb_design::NavPage* {
    return new nb_screens::ScanComputerCodeView(base);
  };
  screens.screenContext = base;
  return screens;
}

nb_screens::ScreenContext Program::context() const {
  nb_screens::ScreenContext context = baseContext();
  context.manualSignIn = nb_sync_screens::manualSignInMaker(model_, syncScreens());
  return context;
}

}  // namespace nb_shell
