// The application's one model over the production parts: the vault file of this user, the
// keyring, the system's authority, the browser bridge beside the installed host.
#pragma once

#include "nb_app/app_model.hpp"

namespace nb_app {

// Main thread only; blocks while the vault file opens (a few attempts). The model is meant to
// live as long as the process. The second form takes the vault service made already.
AppModel* makeModel(Prompter& prompter);
AppModel* makeModel(Prompter& prompter, std::shared_ptr<nb_kit::VaultService> vault);
AppModel* makeModel(Prompter& prompter, std::shared_ptr<nb_kit::VaultService> vault,
                    std::shared_ptr<nb_kit_platform::SecretKeyStoring> secretKeys);

// The store with its first read begun at once on a thread of its own, for the model's start-up
// to take: the window waits for the keyring's answer, so it is asked as soon as there is an
// application (the keyring's thread needs one) rather than once the model is made. A save or a
// removal drops that read first. The second form is the production store.
std::shared_ptr<nb_kit_platform::SecretKeyStoring> readAhead(
    std::shared_ptr<nb_kit_platform::SecretKeyStoring> store);
std::shared_ptr<nb_kit_platform::SecretKeyStoring> secretKeysReadAhead();

// The computer's name: hostnamed's pretty name, else the host name; empty when neither.
std::string computerName(QDBusConnection systemBus);

}  // namespace nb_app
