/*
 * Drives the in-memory sync server directly, without a vault service in front of it. Most of the
 * rules are checked by one long table of steps on a manual clock, where the sessions, tickets and
 * joins made by one step are used by later ones, so the order of the steps is part of the test.
 * The fixture's helpers turn each answer into a short text that the table can compare. The tests
 * after it cover the revoking of tickets and the way calls run: they enter through the event loop,
 * can be held at a gate, and resume on the caller's thread.
 */
#include "nb_kit_memory/mock_sync_server.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>

#include "nb_kit_memory/gate.hpp"
#include "test_support.hpp"

namespace nb_kit_memory {
namespace {

using test::describe;
using test::wait;
using Server = MockSyncServer;

// Without a fingerprint given, the device gets "fp-" and its id. Tickets can be bound to a
// fingerprint, so one bound to "fp-c" fits device("c").
Server::Enrollment device(std::string id, std::string fingerprint = "") {
  return {.id = id,
          .name = "device " + id,
          .platform = nb_kit::DevicePlatform::linux,
          .fingerprint = fingerprint.empty() ? "fp-" + id : fingerprint};
}

nb_kit::ItemDetail anItem(std::string id) {
  nb_kit::ItemDetail item;
  item.id = std::move(id);
  return item;
}

// One server on a manual clock, driven through a table of steps in order; each step gives
// "ok", a value, or the error it met.
class SyncServerSequence : public testing::Test {
 protected:
  // Declared before the server, which is built from this clock's environment: members are
  // initialised in the order they are declared.
  test::ManualClock clock;
  std::shared_ptr<Server> server = Server::create("setup-token", clock.environment());
  std::string a, b, c;  // sessions of devices a, b and c
  // Secrets of the issued tickets, oldest first, so tickets.back() is the newest one.
  std::vector<std::string> tickets;
  std::vector<Server::OpenedJoin> joins;

  template <class T>
  std::string keep(std::expected<T, nb_kit::VaultError> result, T* into) {
    if (result) *into = std::move(*result);
    return describe(result);
  }
  std::string session(std::optional<Server::Session> s) { return s ? s->token : "none"; }
  // Three outcomes: an error, "waiting" when the server gives no session because the device is not
  // approved, and "ok". Only "ok" writes to into, so a step may pass a session variable that is in
  // use when it expects to wait.
  std::string loginAs(const std::string& id, std::string* into,
                      std::optional<std::string> ticket = std::nullopt,
                      std::string fingerprint = "") {
    auto r = wait(server->login("pw", "N1-KEY", device(id, fingerprint), std::move(ticket)));
    if (!r) return describe(r.error());
    if (!*r) return "waiting";
    *into = (*r)->token;
    return "ok";
  }
  std::string newTicket(const std::string& by, std::optional<std::string> boundTo = {}) {
    auto t = wait(server->createTicket(by, std::move(boundTo)));
    // A refused request adds nothing, so tickets.back() stays the last ticket that was really
    // issued.
    if (t) tickets.push_back(t->secret);
    return describe(t);
  }
  std::string newJoin(const std::string& id) {
    auto j = wait(server->openJoin(device(id)));
    if (j) joins.push_back(*j);
    return describe(j);
  }
  // An empty readToken means the join's own token; a step passes another one to see it refused.
  std::string poll(const Server::OpenedJoin& j, std::string readToken = "") {
    auto p = wait(server->pollJoin(j.id, readToken.empty() ? j.readToken : readToken));
    if (!p) return describe(p.error());
    switch (p->state) {
      case Server::JoinState::waiting:
        return "waiting";
      case Server::JoinState::hello:
        return "hello " + p->senderPub.value_or("?");
      case Server::JoinState::sealed:
        return "sealed " + p->bundle.value_or("?");
    }
    return "?";
  }
  // Writes each device as its id, then + if approved, x if revoked, * if it is the one asking, and
  // @ with its running number. A space follows each entry, also the last, so the expected texts
  // end in one.
  std::string devices(const std::string& by) {
    auto list = wait(server->listDevices(by));
    if (!list) return describe(list.error());
    std::string out;
    for (const auto& d : *list) {
      out += d.id + (d.approved ? "+" : "") + (d.revoked ? "x" : "") + (d.current ? "*" : "") +
             "@" + d.createdAt + " ";
    }
    return out;
  }
};

// One failed step does not stop the rest. Later steps use the state it should have left, so when
// several fail, look at the first.
TEST_F(SyncServerSequence, FollowsTheRulesInOrder) {
  struct Step {
    const char* what;
    std::function<std::string()> run;
    std::string expected;
  };
  const Step steps[] = {
      {"a new server is open for setup",
       [&] { return std::to_string(wait(server->serverInfo())->setupOpen); }, "1"},
      {"login before any account", [&] { return loginAs("a", &a); }, "server(404)"},
      {"register with a wrong token",
       [&] {
         // The refused token leaves the setup open, which the next step needs in order to register
         // with the right one.
         return describe(
             wait(server->registerAccount("nope", {"pw", "N1-KEY", "acct"}, device("a"))));
       },
       "server(401)"},
      {"register",
       [&] {
         return keep(
             wait(server->registerAccount("setup-token", {"pw", "N1-KEY", "acct"}, device("a"))),
             &a);
       },
       "ok"},
      {"register again, right token",
       [&] {
         return describe(
             wait(server->registerAccount("setup-token", {"pw", "N1-KEY", "acct"}, device("z"))));
       },
       "server(409)"},
      {"setup closed", [&] { return std::to_string(wait(server->serverInfo())->setupOpen); }, "0"},
      {"a session token is an upper-case UUID",
       [&] {
         // 36 is the length of a UUID with its hyphens. The token equals its own upper-case form,
         // so it holds no lower-case letters.
         return std::to_string(a.size()) + " " +
                std::to_string(a == QString::fromStdString(a).toUpper().toStdString());
       },
       "36 1"},
      {"wrong Secret Key",
       [&] { return describe(wait(server->login("pw", "N1-KEx", device("b"), std::nullopt))); },
       "badCredentials"},
      {"a new device waits", [&] { return loginAs("b", &b); }, "waiting"},
      {"the list shows it unapproved", [&] { return devices(a); }, "a+*@1 b@2 "},
      {"approve it", [&] { return describe(wait(server->approveDevice(a, "b"))); }, "ok"},
      {"approving twice succeeds", [&] { return describe(wait(server->approveDevice(a, "b"))); },
       "ok"},
      {"approve an unknown device", [&] { return describe(wait(server->approveDevice(a, "q"))); },
       "notFound"},
      {"it logs in", [&] { return loginAs("b", &b); }, "ok"},
      {"push", [&] { return describe(wait(server->push(a, "item-1", anItem("item-1")))); }, "ok"},
      {"a tombstone takes the next revision",
       [&] { return std::to_string(*wait(server->push(b, "item-2", std::nullopt))); }, "2"},
      {"pull gives every record", [&] { return std::to_string(wait(server->pull(b))->size()); },
       "2"},
      {"five tickets",
       [&] {
         // Five tickets may be live at once, and none of these is used, so the next step's request
         // is one too many and gets 429.
         std::string r;
         for (int i = 0; i < 5; ++i)
           r += newTicket(a) + " ";
         return r;
       },
       "ok ok ok ok ok "},
      {"the sixth is refused", [&] { return newTicket(a); }, "server(429)"},
      {"after ten minutes",
       [&] {
         clock.advance(Server::ticketLifetime);
         // The clock moves by exactly the lifetime, and the tickets already count as gone. The
         // count is read in its own statement because C++ does not fix the order of calls within
         // one + expression, and newTicket would change it.
         auto live = std::to_string(server->liveTicketCount());
         return live + " " + newTicket(a);
       },
       "0 ok"},
      {"a ticket bound to another key",
       [&] {
         // The ticket does not fit c's key "fp-c", so it is of no help, but the login is not an
         // error: c is enrolled and waits like a device without a ticket.
         newTicket(a, "fp-other");
         return loginAs("c", &c, tickets.back());
       },
       "waiting"},
      {"a ticket for this key",
       [&] {
         // A fitting ticket admits c at once, even though c is already on the list as waiting. The
         // next step tries the same secret for d and finds it used up.
         newTicket(a, "fp-c");
         return loginAs("c", &c, tickets.back());
       },
       "ok"},
      {"a used ticket admits no one", [&] { return loginAs("d", &c, tickets.back()); }, "waiting"},
      {"tickets of a revoked issuer",
       [&] {
         // The ticket is made while b is still approved. Revoking b also ends the tickets it
         // issued, otherwise a revoked device could still bring in others.
         newTicket(b);
         std::string t = tickets.back();
         wait(server->revokeDevice(a, "b"));
         std::string s;
         return loginAs("e", &s, t);
       },
       "waiting"},
      {"the revoked device's session", [&] { return describe(wait(server->pull(b))); },
       "deviceRevoked"},
      {"its id can never log in again",
       [&] {
         std::string s;
         return loginAs("b", &s);
       },
       "deviceRevoked"},
      {"the list shows it revoked", [&] { return devices(c); }, "a+@1 b+x@2 c+*@3 d@4 e@5 "},
      {"approving a revoked device", [&] { return describe(wait(server->approveDevice(a, "b"))); },
       "notFound"},
      {"joins up to 32",
       [&] {
         // r keeps only the last answer, so openJoinCount is what proves that all 32 joins were
         // opened.
         std::string r;
         for (int i = 0; i < 32; ++i)
           r = newJoin("j" + std::to_string(i));
         return r + " " + std::to_string(server->openJoinCount());
       },
       "ok 32"},
      {"the 33rd join", [&] { return newJoin("j32"); }, "server(429)"},
      {"a poll with a wrong read token", [&] { return poll(joins[0], "wrong"); }, "notFound"},
      {"a fresh join waits", [&] { return poll(joins[0]); }, "waiting"},
      {"hello", [&] { return describe(wait(server->joinHello(a, joins[0].id, "pk-a"))); }, "ok"},
      {"the joining device sees it", [&] { return poll(joins[0]); }, "hello pk-a"},
      {"hello twice", [&] { return describe(wait(server->joinHello(c, joins[0].id, "pk-c"))); },
       "server(409)"},
      {"a bundle from another device",
       [&] { return describe(wait(server->joinSendBundle(c, joins[0].id, "x"))); }, "server(409)"},
      {"the bundle",
       [&] { return describe(wait(server->joinSendBundle(a, joins[0].id, "sealed:x"))); }, "ok"},
      {"a second bundle",
       [&] { return describe(wait(server->joinSendBundle(a, joins[0].id, "again"))); },
       "server(409)"},
      {"delivered once",
       [&] {
         // Reading the sealed bundle ends the join, so the second poll finds nothing. Two
         // statements keep the two polls in order.
         auto once = poll(joins[0]);
         return once + " / " + poll(joins[0]);
       },
       "sealed sealed:x / notFound"},
      {"joins expire",
       [&] {
         // The joins that were never answered end at exactly joinLifetime. joins[1] is polled
         // because joins[0] is already gone since its delivery.
         clock.advance(Server::joinLifetime);
         auto open = std::to_string(server->openJoinCount());
         return open + " " + poll(joins[1]);
       },
       "0 notFound"},
      {"unreachable",
       [&] {
         // The server stays unreachable after this step on purpose: the next one logs out in that
         // state.
         server->setUnreachable(true);
         auto info = describe(wait(server->serverInfo()));
         auto pull = describe(wait(server->pull(a)));
         return info + " " + pull + " " + newJoin("k");
       },
       "network network network"},
      {"logout still works",
       [&] {
         // The logout takes effect on the server although it is unreachable. Once it answers
         // again, c's token is no longer known.
         wait(server->logout(c));
         server->setUnreachable(false);
         return describe(wait(server->pull(c)));
       },
       "notAuthenticated"},
      {"pin mismatch",
       [&] {
         server->setPinMismatch(true);
         std::string s;
         std::string r = loginAs("a", &s);
         // Turned off again within the step, or the steps that follow would fail with pinMismatch
         // too.
         server->setPinMismatch(false);
         return r;
       },
       "pinMismatch"},
      {"tampered once",
       [&] {
         // The flag spoils one pull and then clears itself, so the second pull succeeds without a
         // reset.
         server->setTamperOnNextSync(true);
         auto once = describe(wait(server->pull(a)));
         return once + " " + describe(wait(server->pull(a)));
       },
       "integrityAlarm(mock-vault, server head revision went backwards) ok"},
      {"sessions expire",
       [&] {
         // This ends every session, including the one the other steps use, so it has to come last.
         server->expireSessions();
         return describe(wait(server->pull(a)));
       },
       "notAuthenticated"},
  };
  for (const auto& step : steps)
    EXPECT_EQ(step.run(), step.expected) << step.what;
}

TEST_F(SyncServerSequence, TicketRevocation) {
  auto session =
      wait(server->registerAccount("setup-token", {"pw", "N1-KEY", "acct"}, device("a")));
  ASSERT_TRUE(session);
  a = *session;

  auto ticket = wait(server->createTicket(a, std::nullopt));
  ASSERT_TRUE(ticket);
  // 43 characters are what 32 bytes take in base64 without padding: 256 bits / 6, rounded up.
  EXPECT_EQ(ticket->secret.size(), 43u);
  EXPECT_EQ(ticket->expiresAt, clock.now() + Server::ticketLifetime);
  EXPECT_EQ(describe(wait(server->revokeTicket(a, "never-issued"))), "notFound");
  EXPECT_EQ(describe(wait(server->revokeTicket(a, ticket->id))), "ok");
  // A revoked ticket counts as no ticket: b is not refused but has to wait for approval.
  EXPECT_EQ(loginAs("b", &b, ticket->secret), "waiting");

  auto used = wait(server->createTicket(a, std::nullopt));
  ASSERT_TRUE(used);
  EXPECT_EQ(loginAs("c", &c, used->secret), "ok");
  // Once used, a ticket can no longer be revoked. That does not touch c, which it has already let
  // in.
  EXPECT_EQ(describe(wait(server->revokeTicket(a, used->id))), "notFound");
}

// Every operation enters through the event loop, so its task is not done when the call returns.
TEST(MockSyncServer, OperationsEnterThroughTheEventLoop) {
  auto server = Server::create("t");
  auto info = server->serverInfo();
  // Nothing has run the event loop since the call, so the task cannot be done yet. wait runs the
  // loop and lets it finish.
  EXPECT_FALSE(info.isReady());
  EXPECT_TRUE(wait(info));
}

TEST(MockSyncServer, HeldOperationWaitsForItsGate) {
  auto server = Server::create("t");
  auto gate = server->hold(Server::Operation::serverInfo);
  auto held = server->serverInfo();
  // The call is now stopped at the gate, so the one below, of the same kind, meets no hold and
  // finishes while the first is still open.
  wait(gate->reached());
  EXPECT_TRUE(gate->isReached());
  // Others pass meanwhile; the hold was for one call.
  EXPECT_TRUE(wait(server->serverInfo()));
  EXPECT_FALSE(held.isReady());
  gate->open();
  EXPECT_TRUE(wait(held));
}

// A caller on another thread is answered on its own thread.
TEST(MockSyncServer, CallerOnAnotherThreadResumesThere) {
  auto server = Server::create("t");
  QThread worker;
  worker.start();
  // Written on the worker thread and read on this one, hence atomic.
  std::atomic<QThread*> resumedOn = nullptr;
  QEventLoop loop;
  // Created without a parent, because Qt does not move an object that has one to another thread.
  auto* context = new QObject;
  context->moveToThread(&worker);
  QMetaObject::invokeMethod(context, [&] {
    // The coroutine takes what it needs as parameters, which live in its own frame. Captures would
    // live in the lambda object, which is gone once the coroutine has suspended at co_await. The
    // references stay valid because loop.exec() keeps this function from returning until the
    // coroutine asks it to quit.
    [](std::shared_ptr<Server> s, std::atomic<QThread*>& on, QEventLoop& done) -> QCoro::Task<> {
      co_await s->serverInfo();
      on = QThread::currentThread();
      // Queued, so that quit runs on the loop's own thread. If it is posted before exec() has
      // started, it waits in the queue, where a direct call would be lost.
      QMetaObject::invokeMethod(&done, &QEventLoop::quit, Qt::QueuedConnection);
    }(server, resumedOn, loop);
  });
  loop.exec();
  EXPECT_EQ(resumedOn.load(), &worker);
  // Deleted once its thread has ended: a deleteLater queued beside quit() may never run.
  worker.quit();
  worker.wait();
  delete context;
}

}  // namespace
}  // namespace nb_kit_memory
