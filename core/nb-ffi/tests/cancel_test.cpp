// Futures of the core interface that are dropped or cancelled while their call waits: on the
// server (a request held there), on the sync permit or on a key derivation. These also run under
// ThreadSanitizer (the tsan preset).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "nb_test/freed_blocks.hpp"
#include "network_fixture.hpp"
#include "sync_permit.hpp"

namespace nb_ffi::test {
namespace {

using namespace std::chrono_literals;

// Holds the next request to a path at the server until released; tells when it arrived. The
// server's thread shares the signals, so that they outlive this object.
class Held {
  struct Signals {
    std::promise<void> arrived, release;
    std::shared_future<void> released = release.get_future().share();
  };

 public:
  Held(nb_test::SyncServer& server, const std::string& method, const std::string& path) {
    server.hold(method, path, [signals = signals_] {
      signals->arrived.set_value();
      signals->released.wait();
    });
  }
  ~Held() { release(); }
  bool arrived() { return arrived_.wait_for(10s) == std::future_status::ready; }
  void release() {
    if (!released_) signals_->release.set_value();
    released_ = true;
  }

 private:
  std::shared_ptr<Signals> signals_ = std::make_shared<Signals>();
  std::future<void> arrived_ = signals_->arrived.get_future();
  bool released_ = false;
};

class Cancellation : public NetworkTest {
 protected:
  // A sync started and held at its first request.
  CoreFuture<SyncReport> held_sync(Held& held) {
    auto sync = iface::sync_now(core);
    sync.start();
    EXPECT_TRUE(held.arrived());
    return sync;
  }
  // Waits for a run that must succeed.
  static void completes(CoreFuture<SyncReport>& sync) {
    ASSERT_TRUE(sync.wait_for(20s));
    ok(*sync.get());
  }
};

TEST_F(Cancellation, AFutureNeverStartedSendsNothing) {
  sign_up();
  {
    auto dropped = iface::sync_now(core);
    auto cancelled = iface::list_devices(core);
    cancelled.cancel();
    EXPECT_EQ(cancelled.get(), Outcome<std::vector<DeviceDto>>(
                                   std::unexpected(UnexpectedError{std::string(kAbandoned)})));
  }
  // A run that ends: had the dropped sync started, it would have taken the permit before this
  // one and finished first.
  auto later = iface::sync_now(core);
  completes(later);
  const auto all = sent();
  EXPECT_EQ(std::count(all.begin(), all.end(), "GET /v1/vaults (signed)"), 1);
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& r) { return r.find("/devices") != r.npos; }),
            0);
  EXPECT_FALSE(core->sync_permit().held());
}

TEST_F(Cancellation, ADroppedSyncGivesThePermitBack) {
  sign_up();
  Held held(server, "GET", "/v1/vaults");
  {
    auto first = held_sync(held);
    EXPECT_TRUE(core->sync_permit().held());
  }  // dropped while its request is out
  auto second = iface::sync_now(core);
  completes(second);
  held.release();
}

TEST_F(Cancellation, ADroppedWaiterLeavesTheQueue) {
  sign_up();
  Held held(server, "GET", "/v1/vaults");
  auto first = held_sync(held);
  {
    auto waiting = iface::sync_now(core);
    waiting.start();
    ASSERT_TRUE(core->sync_permit().wait_for_waiters(1, 10s));
  }
  EXPECT_TRUE(core->sync_permit().wait_for_waiters(0, 10s));
  held.release();
  completes(first);
  auto third = iface::sync_now(core);
  completes(third);
}

// Two runs started together: the second sends nothing before the first is done.
TEST_F(Cancellation, RunsNeverOverlap) {
  sign_up();
  Held held(server, "GET", "/v1/vaults");
  auto first = held_sync(held);
  auto second = iface::sync_now(core);
  second.start();
  ASSERT_TRUE(core->sync_permit().wait_for_waiters(1, 10s));
  EXPECT_TRUE(server.requests().empty());  // the held request is recorded once answered
  held.release();
  completes(first);
  completes(second);
  // The second run starts after the first published its manifest, its last step.
  const auto all = sent();
  const auto second_start = std::find(all.begin() + 1, all.end(), "GET /v1/vaults (signed)");
  ASSERT_NE(second_start, all.end());
  EXPECT_TRUE(std::prev(second_start)->ends_with("/manifest (signed)")) << *std::prev(second_start);
  EXPECT_TRUE(std::prev(second_start)->starts_with("PUT ")) << *std::prev(second_start);
}

// A poll dropped while its request is out leaves the join as it was.
TEST_F(Cancellation, ADroppedJoinPollKeepsTheJoin) {
  const auto session = ok(wait(iface::join_start(core, server.base_url())));
  const std::string rendezvous = server.rendezvous().at(0);
  {
    Held held(server, "GET", "/v1/join/" + rendezvous);
    auto poll = iface::join_poll(core);
    poll.start();
    ASSERT_TRUE(held.arrived());
  }
  const auto progress = ok(wait(iface::join_poll(core)));
  EXPECT_FALSE(progress.code || progress.setup);
}

// A login cancelled during its key derivation ends at once and sends nothing; the derivation
// finishes on its worker and its keys are dropped.
TEST_F(Cancellation, ALoginCancelledWhileDeriving) {
  sign_up();
  Device device(server);
  auto& fresh = device.core;
  auto login = iface::login(fresh, prepared.password, prepared.secret_key, {}, {});
  login.start();
  // The prelogin answer is what comes before the derivation.
  for (int i = 0; i < 1000 && server.requests().empty(); ++i)
    std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  login.cancel();
  EXPECT_EQ(login.get().error().message, kAbandoned);
  std::this_thread::sleep_for(1500ms);  // the worker finishes meanwhile
  EXPECT_EQ(sent(), std::vector<std::string>{"GET /v1/auth/prelogin"});
  EXPECT_FALSE(fresh->has_account());
}

// A run abandoned during its new login leaves no copy of the login secret in freed memory.
TEST_F(Cancellation, AnAbandonedReloginLeavesNoLoginSecret) {
  sign_up();
  const auto unlocked = ok(core->unlocked_snapshot());
  // Never freed, not even at exit: an observer still running on another thread may read it.
  static std::string& marker = *new std::string;
  marker.assign(unlocked.login_secret->begin(), unlocked.login_secret->end());
  server.expire_sessions();
  nb_test::FreedWithMarker freed(marker);
  {
    Held held(server, "POST", "/v1/auth/login/finish");
    auto sync = iface::sync_now(core);
    sync.start();
    ASSERT_TRUE(held.arrived());
    sync.cancel();
    // Delivered once the run's frames are gone.
    EXPECT_EQ(sync.get().error().message, kAbandoned);
  }
  EXPECT_FALSE(core->sync_permit().held());
  EXPECT_EQ(freed.count(), 0);
}

// What a dropped call finished stays done: here the session of a sign-in dropped while it reads
// the account.
TEST_F(Cancellation, ADroppedLoginKeepsWhatItFinished) {
  sign_up();
  Device device(server);
  ASSERT_EQ(ok(wait(iface::login(device.core, prepared.password, prepared.secret_key, {}, {}))),
            LoginResult::pendingApproval);
  server.approve_device(device.signer->id());
  {
    Held held(server, "GET", "/v1/account");
    auto login = iface::login(device.core, prepared.password, prepared.secret_key, {}, {});
    login.start();
    ASSERT_TRUE(held.arrived());
  }
  EXPECT_TRUE(device.core->is_logged_in());
  EXPECT_FALSE(device.core->has_account());
  EXPECT_TRUE(device.core->is_locked());
}

// Key derivation runs on a worker: a request made meanwhile is answered before it ends.
TEST_F(Cancellation, ADerivationDoesNotStallOtherRequests) {
  sign_up();
  Device device(server);
  auto& fresh = device.core;
  // Costly but allowed parameters make the derivation take a while.
  json kdf = account_reply()["kdf"];
  kdf["m_kib"] = 262144;
  kdf["t"] = 4;
  server.force("GET", "/v1/auth/prelogin",
               {200, json{{"account_id", account_reply()["account_id"]}, {"kdf", kdf}}.dump()});
  auto login = iface::login(fresh, prepared.password, prepared.secret_key, {}, {});
  login.start();
  for (int i = 0; i < 1000 && server.requests().empty(); ++i)
    std::this_thread::sleep_for(1ms);
  ok(wait(iface::server_info(fresh)));
  EXPECT_FALSE(login.wait_for(0ms));
  ASSERT_TRUE(login.wait_for(60s));
}

}  // namespace
}  // namespace nb_ffi::test
