// Futures of the core interface that are dropped or cancelled while their call waits: on the
// server (a request held there), on the sync permit or on a key derivation. These also run under
// ThreadSanitizer (the tsan preset).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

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

// The core's threads, with a gate: work scheduled on them says that it has started and then
// waits for the gate to open, so that a test acts while the work is known to be under way.
class GatedEnvironment final : public nb_base::Environment {
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0, finished = 0;
    bool open = false;
    bool wait(std::unique_lock<std::mutex>& lock, auto done) {
      return changed.wait_for(lock, 20s, done);
    }
  };

 public:
  ~GatedEnvironment() override { open(); }

  bool schedule(Work work) override {
    return threads_.schedule([gate = gate_, work = std::move(work)]() mutable {
      {
        std::unique_lock lock(gate->mutex);
        ++gate->started;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->open; });
      }
      work();
      std::lock_guard lock(gate->mutex);
      ++gate->finished;
      gate->changed.notify_all();
    });
  }
  std::int64_t now() const override { return threads_.now(); }

  // True once `n` pieces of work have started (and wait at the gate).
  bool started(int n) {
    std::unique_lock lock(gate_->mutex);
    return gate_->wait(lock, [&] { return gate_->started >= n; });
  }
  void open() {
    std::lock_guard lock(gate_->mutex);
    gate_->open = true;
    gate_->changed.notify_all();
  }
  // True once `n` pieces of work have run to their end.
  bool finished(int n) {
    std::unique_lock lock(gate_->mutex);
    return gate_->wait(lock, [&] { return gate_->finished >= n; });
  }

 private:
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  nb_base::ThreadEnvironment threads_{2};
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
  struct HeldLogin {
    std::shared_ptr<GatedEnvironment> environment;
    Device device;
    CoreFuture<LoginResult> login;
  };
  // A login on a new device, started and held at its key derivation.
  HeldLogin held_login() {
    auto environment = std::make_shared<GatedEnvironment>();
    Device device(server, true, environment);
    auto login = iface::login(device.core, prepared.password, prepared.secret_key, {}, {});
    login.start();
    EXPECT_TRUE(environment->started(1));  // the derivation, waiting at the gate
    return {std::move(environment), std::move(device), std::move(login)};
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
  auto [environment, device, login] = held_login();
  login.cancel();
  ASSERT_TRUE(login.wait_for(10s));  // before the derivation may go on
  EXPECT_EQ(login.get().error().message, kAbandoned);
  environment->open();
  ASSERT_TRUE(environment->finished(1));
  EXPECT_EQ(sent(), std::vector<std::string>{"GET /v1/auth/prelogin"});
  EXPECT_FALSE(device.core->has_account());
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
  auto [environment, device, login] = held_login();
  auto info = iface::server_info(device.core);
  ASSERT_TRUE(info.wait_for(20s));
  ok(wait(std::move(info)));
  EXPECT_FALSE(login.wait_for(0ms));
  environment->open();
  ASSERT_TRUE(login.wait_for(60s));
}

}  // namespace
}  // namespace nb_ffi::test
