// Runs a coroutine of the sync client to completion on the core's network runtime, from a test.
#pragma once

#include <expected>

#include "nb_sync/runtime.hpp"
#include "nb_sync/sync_error.hpp"

namespace nb_test {

template <class T>
std::expected<T, nb_sync::SyncError> run(
    asio::awaitable<std::expected<T, nb_sync::SyncError>> task) {
  return nb_sync::Runtime::shared()
      .spawn(std::move(task), nb_sync::SyncError(nb_sync::SyncError::Network{"operation lost"}))
      .get();
}

}  // namespace nb_test
