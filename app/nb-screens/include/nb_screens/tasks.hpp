// A screen action that awaits the model starts one task and returns at once; the task runs on
// even when the screen goes, and what it does afterwards is guarded by a QPointer to the screen.
#pragma once

#include <utility>

#include "nb_kit/vault_service.hpp"

namespace nb_screens {

// Lets the task run to its end on its own.
inline void detach(nb_kit::Task<void> task) {
  (void)std::move(task);
}

}  // namespace nb_screens
