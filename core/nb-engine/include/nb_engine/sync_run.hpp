// One complete sync of the account: the server and the store come to know the same vaults, then
// each vault is pulled, its manifest checked, its pending items pushed and, when it changed, a
// new signed manifest published. An integrity alarm marks its vault for good; the other vaults
// go on and the run fails with the first alarm.
#pragma once

#include <asio/awaitable.hpp>

#include "nb_engine/context.hpp"

namespace nb_engine {

// The report when every vault synced without an alarm and nothing else failed. Everything stored
// before a failure stays stored. At most one run may use a store at a time.
asio::awaitable<SyncResult<SyncRunReport>> sync_vaults(SyncContext context);

}  // namespace nb_engine
