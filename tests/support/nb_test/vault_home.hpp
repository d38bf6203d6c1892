// A real vault for the helper programs' end-to-end tests: the core's file in a temporary data
// and config home, the Secret Key and the local unlock key in the keyring of the session bus
// (gnome-keyring under with_gnome_keyring.sh), system authentication answered by the stand-in
// polkit Authority on a private bus, and a password unlock recorded a moment ago. The
// bootstrap makes its places once per process: one home for the test program. Children get
// the same environment through env().
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "nb_kit_core/bootstrap.hpp"
#include "nb_test/polkit_authority.hpp"
#include "nb_test/private_bus.hpp"

namespace nb_test {

class VaultHome {
 public:
  static constexpr const char* kPassword = "correct horse battery";

  VaultHome() {
    char pattern[] = "/tmp/nb-vault-home-XXXXXX";
    home_ = ::mkdtemp(pattern);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    // A session's runtime directory, as a desktop gives one: without it Qt warns on standard error.
    std::filesystem::create_directory(home_ / "runtime");
    std::filesystem::permissions(home_ / "runtime", std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().toUtf8().constData(), 1);
    authority_ = std::make_unique<PolkitAuthority>(
        bus_.address(), std::vector<std::string>{"org.nimbrale.authenticate"});
    vault_ = nb_kit_core::bootstrap::makeVaultService(false);
    auto secretKey = QCoro::waitFor(vault_->createAccount(nb_kit::SecretString(kPassword)));
    if (!secretKey || !nb_kit_core::bootstrap::sharedSecretKeyStore()->save(*secretKey)) return;
    if (!QCoro::waitFor(vault_->enableBiometricUnlock())) return;
    nb_kit_core::bootstrap::sharedPasswordRecheck().recordPasswordUnlock(
        std::chrono::system_clock::now());
    ready_ = true;
  }
  ~VaultHome() {
    vault_.reset();
    std::filesystem::remove_all(home_);
  }
  VaultHome(const VaultHome&) = delete;
  VaultHome& operator=(const VaultHome&) = delete;

  bool ready() const { return ready_; }
  // The test's own service on the file, unlocked.
  nb_kit::VaultService& vault() { return *vault_; }
  PolkitAuthority& authority() { return *authority_; }
  const std::filesystem::path& home() const { return home_; }
  // The login the stand-ins fill: "GitHub account", octocat, on github.com.
  static constexpr const char* kLoginTitle = "GitHub account";
  static constexpr const char* kLoginPassword = "hunter2-github";
  static nb_kit::ItemDetail githubLogin() {
    nb_kit::ItemDetail login;
    login.kind = nb_kit::ItemKind::login;
    login.title = kLoginTitle;
    login.username = "octocat";
    login.password = nb_kit::SecretString(kLoginPassword);
    login.urls = {"https://github.com/login"};
    return login;
  }
  // The environment a child needs to find this vault and these buses.
  static std::vector<std::string> env() {
    std::vector<std::string> out;
    for (const char* name :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "DBUS_SYSTEM_BUS_ADDRESS",
          "DBUS_SESSION_BUS_ADDRESS", "HOME", "PATH"}) {
      if (const char* v = std::getenv(name)) out.push_back(std::string(name) + "=" + v);
    }
    return out;
  }

 private:
  std::filesystem::path home_;
  PrivateBus bus_;
  std::unique_ptr<PolkitAuthority> authority_;
  std::unique_ptr<nb_kit::VaultService> vault_;
  bool ready_ = false;
};

}  // namespace nb_test
