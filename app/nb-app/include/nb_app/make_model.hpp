// The application's one model over the production parts: the vault file of this user, the
// keyring, the system's authority, the browser bridge beside the installed host.
#pragma once

#include "nb_app/app_model.hpp"

namespace nb_app {

// Main thread only; blocks while the vault file opens (a few attempts). The model is meant to
// live as long as the process. The second form takes the vault service made already.
AppModel* makeModel(Prompter& prompter);
AppModel* makeModel(Prompter& prompter, std::shared_ptr<nb_kit::VaultService> vault);

// The computer's name: hostnamed's pretty name, else the host name; empty when neither.
std::string computerName(QDBusConnection systemBus);

}  // namespace nb_app
