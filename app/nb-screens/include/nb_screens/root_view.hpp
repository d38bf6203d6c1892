// The main window's content: the storage-error screen, onboarding, the unlock screen or the
// vault, chosen from the model's state; the model's error message as the "Nimbrale" alert over
// whichever is shown; and the place where the sync screens attach their alerts.
#pragma once

#include <functional>
#include <optional>

#include <QWidget>

#include "nb_screens/screen_model.hpp"

class QVBoxLayout;

namespace nb_design {
class MessageAlert;
}

namespace nb_screens {

enum class RootScreen { storageError, onboarding, unlock, vault };
// In this order: a storage error wins, then no account, then locked.
RootScreen chooseRootScreen(bool storageError, bool hasAccount, bool isLocked);

class RootView : public QWidget {
  Q_OBJECT

 public:
  struct Builders {
    // The vault window's content (the main view).
    std::function<QWidget*()> vault;
    // Called once with the root: the sync alerts attach themselves to it.
    std::function<void(QWidget* root)> attachSyncAlerts;
  };
  RootView(ScreenContext context, Builders builders, QWidget* parent = nullptr);

  RootScreen screen() const { return screen_; }
  QWidget* current() const { return current_; }
  nb_design::MessageAlert* alert() const { return alert_; }

 private:
  void refresh();
  QWidget* build(RootScreen screen);
  ScreenContext context_;
  Builders builders_;
  QVBoxLayout* layout_;
  RootScreen screen_ = RootScreen::storageError;
  QWidget* current_ = nullptr;
  nb_design::MessageAlert* alert_;
};

}  // namespace nb_screens
