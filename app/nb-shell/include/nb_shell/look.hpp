// The windows' look from the stored settings: the colour theme ("colorTheme" in the group's
// suite; spruce when absent or unknown) and the scheme ("appearance" in the program's suite;
// "system" follows the desktop). Window roots that follow it are rebuilt when the theme changes
// and recoloured when the scheme does; windows without a root (dialogs, menus) take the same
// palette from the application.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QPalette>
#include <QPointer>

#include "nb_design/theme.hpp"
#include "nb_kit/defaults.hpp"

class QFileSystemWatcher;

namespace nb_design {
class SettingsPortal;
class WindowRoot;
}  // namespace nb_design

namespace nb_shell {

class Look : public QObject {
  Q_OBJECT

 public:
  // `portal` may be null (no desktop preference); `platform` is the platform's own palette, read
  // before any look is applied. Becomes the design system's theme source.
  Look(std::shared_ptr<nb_kit::Defaults> standard, std::shared_ptr<nb_kit::Defaults> shared,
       nb_design::SettingsPortal* portal, QPalette platform, QObject* parent = nullptr);

  nb_design::NBColorTheme theme() const { return theme_; }
  nb_design::Scheme scheme() const { return scheme_; }

  // The root takes the scheme now and follows later changes.
  void follow(nb_design::WindowRoot* root);
  // Reads the settings again and applies what changed.
  void reread();
  // Rereads whenever a file of these defaults changes, whoever writes it.
  void watchFiles();

 Q_SIGNALS:
  void themeChanged();
  void schemeChanged();

 private:
  nb_design::Scheme resolve() const;
  void applyToApplication();

  std::shared_ptr<nb_kit::Defaults> standard_;
  std::shared_ptr<nb_kit::Defaults> shared_;
  QPointer<nb_design::SettingsPortal> portal_;
  QPalette platform_;
  nb_design::NBColorTheme theme_ = nb_design::NBColorTheme::spruce;
  nb_design::Scheme scheme_ = nb_design::Scheme::light;
  std::vector<QPointer<nb_design::WindowRoot>> roots_;
  QFileSystemWatcher* watcher_ = nullptr;
};

}  // namespace nb_shell
