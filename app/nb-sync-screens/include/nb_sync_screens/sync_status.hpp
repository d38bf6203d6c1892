// How syncing stands: the "Status" row of the settings section and the bar under the item list.
// Both read the sync controller and change nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QString>
#include <QWidget>

#include "nb_design/display.hpp"

#ifndef Q_MOC_RUN
#include "nb_kit/model.hpp"
#include "nb_kit/vault_error.hpp"
#endif

class QHBoxLayout;

namespace nb_kit_flows {
class SyncController;
}

namespace nb_design {
class Spinner;
class SymbolLabel;
class Text;
}  // namespace nb_design

namespace nb_sync_screens {

// What both views read of the sync controller.
struct SyncStatus {
  bool isLoggedIn = false;
  bool isSyncing = false;
  bool integrityAlarm = false;
  std::optional<std::string> lastError;
  std::optional<nb_kit::VaultError> pausedBy;
  std::optional<nb_kit::Date> lastSyncedAt;

  static SyncStatus of(const nb_kit_flows::SyncController& sync);
};

// One case of either view: a spinner and its text, a pill and a text after it, or the error
// text with its symbol; `none` draws nothing.
struct StatusLook {
  enum class Kind { none, progress, pill, error };
  Kind kind = Kind::none;
  nb_design::StatusPill::Kind pill = nb_design::StatusPill::Kind::ok;
  QString text;
  QString detail;
  friend bool operator==(const StatusLook&, const StatusLook&) = default;
};

// Syncing, then an alarm, then an error, then whether it ever synced.
StatusLook describeStatusRow(const SyncStatus& status, nb_kit::Date now);
// Nothing at all while signed out; the error's text is never shown here.
std::optional<StatusLook> describeStatusFooter(const SyncStatus& status, nb_kit::Date now);

// Draws a look: the row's value or the footer's content.
class StatusContent : public QWidget {
 public:
  // `compact`: the footer's smaller spinner and footnote text in Text2.
  explicit StatusContent(bool compact, QWidget* parent = nullptr);
  void setLook(const StatusLook& look);
  const StatusLook& look() const { return look_; }

 private:
  bool compact_;
  StatusLook look_;
  nb_design::Spinner* spinner_;
  nb_design::StatusPill* pill_;
  nb_design::SymbolLabel* symbol_;
  nb_design::Text* text_;
};

// The value of the "Status" row (identifier "syncStatus" goes on the row that holds it).
class SyncStatusRow : public StatusContent {
 public:
  SyncStatusRow(nb_kit_flows::SyncController& sync, QWidget* parent = nullptr);
  void refresh();

 private:
  nb_kit_flows::SyncController& sync_;
};

// The bar along the item list's bottom edge ("syncFooter"); hidden while signed out.
class SyncStatusFooter : public QWidget {
 public:
  SyncStatusFooter(nb_kit_flows::SyncController& sync, QWidget* parent = nullptr);
  void refresh();
  StatusContent* content() const { return content_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  nb_kit_flows::SyncController& sync_;
  StatusContent* content_;
};

// Redraws `refresh` whenever a value the status views read changes.
void followSyncStatus(nb_kit_flows::SyncController& sync, QObject* receiver,
                      std::function<void()> refresh);

}  // namespace nb_sync_screens
