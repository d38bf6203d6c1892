// What the AutoFill screens share: the services they take from the process, and the
// description of an empty-state panel.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "nb_kit/password_recheck.hpp"
#include "nb_kit_platform/key_stores.hpp"

namespace nb_autofill {

struct AutoFillServices {
  // The Secret Key stored on this device (the bootstrap's shared store).
  std::shared_ptr<nb_kit_platform::SecretKeyStoring> secretKeys;
  // The master-password recheck over the shared defaults.
  std::shared_ptr<nb_kit::PasswordRecheck> recheck;
  std::function<nb_kit::Date()> now = [] { return std::chrono::system_clock::now(); };
  // How the screens name system authentication.
  std::string biometryName = nb_kit_platform::LocalUnlockKeyStore::biometryName();
};

// The standard empty-state panel: a title, a symbol and a description.
struct EmptyPanel {
  std::string title;
  std::string symbol;
  std::string description;
  friend bool operator==(const EmptyPanel&, const EmptyPanel&) = default;
};

}  // namespace nb_autofill
