// The "Browsers" section of the Settings window: where the extension can be used or why it
// cannot, a pairing that waits for the user, and the paired browsers. A presenter that turns
// the integration's state into rows, and the widget that draws them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#ifndef Q_MOC_RUN
#include "nb_app/browser_integration.hpp"
#endif

class QVBoxLayout;

namespace nb_app {

struct BrowserSettingsState {
  std::optional<std::string> problem;
  std::vector<std::string> registeredBrowsers;
  std::optional<BrowserPairingRequest> pendingPairing;
  std::vector<BrowserPairing> pairings;
  static BrowserSettingsState of(const BrowserIntegration& browser);
};

struct BrowserSettingsView {
  static constexpr const char* kHeader = "Browsers";
  static constexpr const char* kFooter =
      "Install the Nimbrale extension in Chrome, Edge, Brave, Vivaldi or Firefox and click "
      "Connect in it. No other app is needed.";

  struct Status {
    bool problem = false;  // drawn as a warning in the danger colour
    std::string title;     // the problem, or "Available in"
    std::string value;     // the browsers' names; empty with a problem
    friend bool operator==(const Status&, const Status&) = default;
  };
  struct Pairing {
    std::string id;
    std::string name;
    std::string detail;  // "Connected Dec 20, 2026 · word word word word word word"
    friend bool operator==(const Pairing&, const Pairing&) = default;
  };

  Status status;
  std::optional<std::string> pendingTitle;  // "<name> is waiting", with a Review button
  std::vector<Pairing> pairings;            // each with a Disconnect button
  friend bool operator==(const BrowserSettingsView&, const BrowserSettingsView&) = default;

  static BrowserSettingsView present(const BrowserSettingsState& state);
};

// A date (Unix seconds) in the user's locale's medium style, without a time, in the local zone.
std::string mediumDate(std::uint64_t unixSeconds);
// The names joined as the locale lists them ("Chrome, Brave, and Firefox").
std::string listOf(const std::vector<std::string>& names);

class BrowserSettingsSection : public QWidget {
  Q_OBJECT

 public:
  explicit BrowserSettingsSection(BrowserIntegration& browser, QWidget* parent = nullptr);

  // Asks the bridge for its pending pairing again and prompts with it, if there still is one.
  void review();

 private:
  void rebuild();

  BrowserIntegration& browser_;
  QVBoxLayout* layout_;
  QWidget* section_ = nullptr;
};

}  // namespace nb_app
