// A program that ends while its sync run is applying a page of records on a worker thread: main
// returns as soon as the worker is inside the page's batch, and the batch goes on once the exit
// has begun. The program must end cleanly, exit status 0 and nothing from a sanitizer; it
// prints "applied" when the worker finished the page before the process went.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "synced_device.hpp"

namespace {

using namespace nb_engine;

std::mutex mutex;
std::condition_variable changed;
bool held = false;
bool exiting = false;

// A memory store whose first batch waits, on the worker that runs it, until the exit begins.
class HeldStore : public nb_store::MemoryStore {
 protected:
  nb_store::StoreResult<void> run_batch(const std::function<bool()>& body) override {
    bool first = false;
    {
      std::unique_lock lock(mutex);
      first = !held;
      held = true;
      changed.notify_all();
      changed.wait(lock, [] { return exiting; });
    }
    auto done = MemoryStore::run_batch(body);
    if (first) std::puts("applied");
    return done;
  }
};

}  // namespace

int main() {
  nb_test::SyncServer server;
  nb_test::TestAccount account(server);
  test::SyncedDevice a(account);
  const Uuid vault = a.create_vault();
  for (int i = 0; i < 50; ++i)
    a.save(vault, Uuid::v4(), R"({"title":"item )" + std::to_string(i) + "\"}");
  if (!a.sync()) return 2;

  test::SyncedDevice b(account, std::make_shared<HeldStore>());
  auto run = nb_sync::Runtime::shared().spawn(sync_vaults(b.context()),
                                              SyncError(SyncError::Network{"operation lost"}));
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [] { return held; });
  }
  // Registered last, so the first thing the exit does.
  std::atexit([] {
    std::lock_guard lock(mutex);
    exiting = true;
    changed.notify_all();
  });
  return 0;
}
