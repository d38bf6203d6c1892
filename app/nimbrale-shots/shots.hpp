// The screenshot program's registry: each shot builds a widget, drawn in a theme and a scheme
// and saved as <name>-<theme>-<scheme>.png.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QSize>
#include <QWidget>

namespace nimbrale_shots {

struct Shot {
  std::string name;
  QSize size;
  std::function<QWidget*()> build;
  // Every theme, not only the default one.
  bool allThemes = false;
  // Runs once the built widget is on screen (pages start their flows only then).
  std::function<void(QWidget*)> drive = {};
};

void addGalleryShots(std::vector<Shot>& shots);
void addScreenShots(std::vector<Shot>& shots);
// Lets go of the models and services the screen shots kept, while the application still runs.
void releaseScreenShots();
// The Settings section "Emergency Kit" over a still model, unlocked (with a Kit) or locked.
QWidget* emergencyKitSection(bool locked);
void addVaultShots(std::vector<Shot>& shots);
void addSyncShots(std::vector<Shot>& shots);
// The same for the sync screens' shots.
void releaseSyncShots();
// The sync screens over an application model.
void addSyncModelShots(std::vector<Shot>& shots);
void releaseSyncModelShots();

}  // namespace nimbrale_shots
