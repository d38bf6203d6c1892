// The program as nimbrale shows it: the look, the screens over the one model, and the two
// windows. The main window's root is the root view (onboarding, unlock or the vault window); the
// Settings window holds the Settings screen; the Edit menu's Find… acts on the vault window.
#pragma once

#include <memory>
#include <string>

#include <QObject>
#include <QPalette>

namespace nb_app {
class AppModel;
}
namespace nb_design {
class SettingsPortal;
}
namespace nb_kit {
class Defaults;
}
namespace nb_kit_platform {
class SystemAuthentication;
}
namespace nb_screens {
class FileChooser;
class ScreenModel;
struct ScreenContext;
}  // namespace nb_screens
namespace nb_sync_screens {
struct Screens;
}
namespace nb_vault {
class VaultCommands;
}

namespace nb_shell {

class Look;
class Shell;

struct ProgramParts {
  // The application group's suite ("colorTheme", "colorTheme.sync").
  std::shared_ptr<nb_kit::Defaults> sharedDefaults;
  std::shared_ptr<nb_kit_platform::SystemAuthentication> authentication;
  std::shared_ptr<nb_screens::FileChooser> files;
  // This computer's name, for the pending-approval text; empty: the screen asks the system when
  // it shows the text (a synchronous D-Bus call that most starts never need).
  std::string hostName;
  // The desktop's appearance; none: the platform palette's lightness.
  nb_design::SettingsPortal* portal = nullptr;
  // The platform's own palette, read before any look is applied.
  QPalette platform;
  // The window scenes' saved state; none: the container's.
  std::shared_ptr<nb_kit::Defaults> scene;
};

class Program : public QObject {
 public:
  Program(nb_app::AppModel& model, ProgramParts parts, QObject* parent = nullptr);
  ~Program() override;

  // The user's settings, the system's authority and file dialogs, the desktop's portal, the
  // defaults files watched. Lives as long as the process, as the model does.
  static Program* make(nb_app::AppModel& model, QPalette platform);

  Shell& shell() const { return *shell_; }
  Look& look() const { return *look_; }
  nb_screens::ScreenModel& screens() const { return *screens_; }

 private:
  QWidget* buildMain();
  QWidget* buildSettings();
  // The screens' context without the "manual" sign-in, which takes the sync screens' seams.
  nb_screens::ScreenContext baseContext() const;
  nb_sync_screens::Screens syncScreens() const;
  nb_screens::ScreenContext context() const;

  nb_app::AppModel& model_;
  ProgramParts parts_;
  std::unique_ptr<Look> look_;
  std::unique_ptr<nb_screens::ScreenModel> screens_;
  nb_vault::VaultCommands* commands_;
  std::unique_ptr<Shell> shell_;
};

}  // namespace nb_shell
