/*
 * Assembles an AppModel from the platform's services: an environment is filled first and handed to
 * the model with the vault, the key store, the password recheck and the defaults. Several
 * environment members are functions, so loading the device key or probing the keyring happens when
 * they are called and not during assembly. The QCoreApplication must exist before, as its
 * directory and thread are read.
 */
#include "nb_app/make_model.hpp"

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusInterface>
#include <QThread>

#include "nb_ipc/socket_dir.hpp"
#include "nb_kit_core/bootstrap.hpp"
#include "nb_kit_platform/device_keys.hpp"
#include "nb_kit_platform/pairing_key_store.hpp"

namespace nb_app {

namespace bs = nb_kit_core::bootstrap;

// Prefers the pretty name from hostnamed and falls back to the system's host name; an empty result
// means that neither gave one.
std::string computerName(QDBusConnection systemBus) {
  QDBusInterface hostnamed("org.freedesktop.hostname1", "/org/freedesktop/hostname1",
                           "org.freedesktop.hostname1", systemBus);
  if (hostnamed.isValid()) {
    const QString pretty = hostnamed.property("PrettyHostname").toString().trimmed();
    if (!pretty.isEmpty()) return pretty.toStdString();
  }
  char name[256] = {};
  // One byte less than the buffer is offered, so the zeroed last byte ends the name even if it was
  // cut short.
  if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') return name;
  return {};
}

AppModel::Environment AppModel::Environment::current(Prompter& prompter) {
  Environment e;
  e.scheduler = &nb_kit_platform::BootScheduler::forThisThread();
  e.sharedDefaults = bs::sharedDefaults();
  e.vaultOpenError = [] { return bs::vaultOpenError(); };
  e.loadDeviceKey =
      []() -> std::expected<std::shared_ptr<nb_kit::DeviceKey>, nb_kit::DeviceKeyError> {
    auto key = nb_kit_platform::KeychainDeviceKey::loadOrCreate(
        std::string(bs::kProductIdentifier) + ".device-key", bs::appKeychainAccessGroup());
    if (!key) return std::unexpected(key.error());
    return std::shared_ptr<nb_kit::DeviceKey>(std::move(*key));
  };
  e.deviceName = [] { return computerName(QDBusConnection::systemBus()); };
  e.authentication = nb_kit_platform::PolkitAuthentication::shared();
  e.identities = nb_kit_platform::CredentialIdentityStore::shared();
  e.keyringAvailable = [] {
    const auto probe = nb_kit_platform::genericPasswordQuery(
        std::string(bs::kProductIdentifier) + ".secret-key", "secret-key");
    // Only notAvailable counts as having no keyring; any other status counts as available,
    // whatever the lookup found.
    return nb_kit_platform::Keyring::secretService()->find(probe) !=
           nb_kit_platform::status::notAvailable;
  };
  const std::string programDir = QCoreApplication::applicationDirPath().toStdString();
  e.browser.hosts = NativeHostSettings::current();
  e.browser.socketDir = nb_ipc::socket_dir(programDir);
  if (const auto& container = bs::locations().container) {
    // Without a container the path stays empty.
    e.browser.pairingsFile = *container / "browser-pairings.json";
  }
  e.browser.pairingKeys = std::make_shared<nb_kit_platform::KeyringPairingKeyStore>();
  e.browser.authenticate = [](std::string reason) { return AppModel::authenticate(reason); };
  // Kept as a plain pointer, so the prompter must outlive the model that uses this environment.
  e.prompter = &prompter;
  return e;
}

AppModel* makeModel(Prompter& prompter) {
  return makeModel(prompter, bs::makeVaultService(false));
}

AppModel* makeModel(Prompter& prompter, std::shared_ptr<nb_kit::VaultService> vault) {
  // The environment takes the scheduler of the calling thread, so the model has to be made on the
  // application's thread.
  Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
  return new AppModel(std::move(vault), bs::sharedSecretKeyStore(), bs::sharedPasswordRecheck(),
                      bs::standardDefaults(), AppModel::Environment::current(prompter));
}

}  // namespace nb_app
