// A BrowserBridgeUi that ignores every prompt, for programs that drive the bridge alone.
#pragma once

#include <string>

#include "nb_bridge/browser_bridge.hpp"

namespace nb_test {

class QuietBridgeUi : public nb_bridge::BrowserBridgeUi {
 public:
  void pairing_requested(nb_bridge::BrowserPairingRequest) override {}
  void save_requested(nb_bridge::BrowserSaveRequest) override {}
  void passkey_requested(nb_bridge::BrowserPasskeyRequest) override {}
  void passkey_settled(std::string) override {}
  void activity() override {}
};

}  // namespace nb_test
