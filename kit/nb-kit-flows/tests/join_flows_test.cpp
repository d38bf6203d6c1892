// The device-link flows on a manual clock, over the in-memory service wrapped so that a test
// holds, fails and answers its calls.
#include "nb_kit_flows/join_flows.hpp"

#include <gtest/gtest.h>

#include "nb_kit_flows/onboarding.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_kit_test/controlled_vault.hpp"

namespace nb_kit_flows {
namespace {

using namespace std::chrono_literals;
using nb_kit::VaultError;
using nb_kit_test::ControlledVault;

// Builds the answer that the wrapped service gives to joinStart. The flow compares expiresAt with
// the test clock, so callers pass now_ plus a span and never a real time.
nb_kit::JoinSession session(const char* qr, nb_kit::Date expiresAt) {
  nb_kit::JoinSession s;
  s.qr = nb_kit::SecretString(qr);
  s.expiresAt = expiresAt;
  return s;
}
// Builds one joinPoll answer. No code means that no device has answered yet; a setup alongside the
// code finishes the join and takes the flow to Received.
nb_kit::JoinProgress progress(std::optional<std::string> code,
                              std::optional<nb_kit::SetupInfo> setup = std::nullopt) {
  return {std::move(code), std::move(setup)};
}
// Each call returns an equal value, so a test can queue one as an answer and compare the resulting
// phase with another.
nb_kit::SetupInfo setupInfo() {
  nb_kit::SetupInfo s;
  s.serverURL = "https://sync.example.org";
  s.accountID = "acct";
  s.secretKey = nb_kit::SecretString("N1-SECRET");
  return s;
}

// Counts a flow's phase signals.
struct Signals {
  int phases = 0;
  // Receiver of the signal connection. Qt drops the connection when this object is destroyed, so
  // the counting lambda cannot run after the counter is gone.
  QObject context;
};

// Shared ground of the three flow fixtures. Wall time and timers are separate here:
// scheduler_.advance() wakes sleepers but leaves now_ alone, and changing now_ wakes nobody. A
// test of an expiry therefore has to move both.
class FlowTest : public ::testing::Test {
 protected:
  // The flows make these two clean-up calls on their own, in nearly every test. Stubbing them
  // spares each test from queueing answers, and they are still recorded, so counts and call orders
  // include them.
  FlowTest() {
    vault_->stub("joinCancel");
    vault_->stub("revokeEnrollmentTicket");
  }
  // A fixed instant, 480,000 hours after the epoch of Date. Expected expiry times can be written
  // as now_ plus a span and compare exactly.
  nb_kit::Date now_ = nb_kit::Date(std::chrono::hours(24 * 20000));
  nb_kit_platform::ManualScheduler scheduler_;
  std::shared_ptr<ControlledVault> vault_ =
      std::make_shared<ControlledVault>(std::make_shared<nb_kit_memory::MockVaultService>(
          false, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), nullptr));
  // Reads now_ anew on each call, so a test that writes now_ += 10min changes what the flow sees
  // at its next look at the clock.
  nb_kit_platform::WallClock clock_ = [this] { return now_; };
};

// ---- JoinFlow ----

class JoinFlowTest : public FlowTest {
 protected:
  // Connected before a test body runs, so the phase changes of the first start are counted too.
  JoinFlowTest() {
    QObject::connect(&flow_, &JoinFlow::phaseChanged, &signals_.context,
                     [this] { ++signals_.phases; });
  }
  // A join code shown, valid for ten minutes.
  void showing(const char* qr = "nimbrale://join/abc") {
    // The answer has to be queued before start() is awaited, because waitFor returns after the
    // whole start has run, including its joinStart call.
    vault_->answerNext("joinStart", session(qr, now_ + 10min));
    QCoro::waitFor(flow_.start("https://sync.example.org"));
    // A failed ASSERT in a helper returns from the helper alone; the calling test goes on and
    // shows its own failures.
    ASSERT_TRUE(std::holds_alternative<JoinFlow::Showing>(flow_.phase()));
  }
  // Polls every 2 s, the step that the tests below advance by. As a member of the derived fixture
  // it is destroyed before the clock, scheduler and service of the base.
  JoinFlow flow_{vault_, 2s, clock_, scheduler_};
  Signals signals_;
};

TEST_F(JoinFlowTest, StartTrimsTheAddressAndDiscardsAnyPendingJoinFirst) {
  vault_->answerNext("joinStart", session("nimbrale://join/abc", now_ + 10min));
  QCoro::waitFor(flow_.start("  https://sync.example.org\n"));
  EXPECT_EQ(flow_.serverURL(), "https://sync.example.org");
  EXPECT_EQ(vault_->lastURL, "https://sync.example.org");
  // The order matters: a joinCancel sent after joinStart would discard the join that was just
  // opened.
  EXPECT_EQ(vault_->calls(), (std::vector<std::string>{"joinCancel", "joinStart"}));
  EXPECT_EQ(flow_.phase(),
            JoinFlow::Phase(JoinFlow::Showing{nb_kit::SecretString("nimbrale://join/abc"),
                                              now_ + 10min, std::nullopt}));
  EXPECT_EQ(flow_.code(), std::nullopt);
}

TEST_F(JoinFlowTest, CancelOnAFreshFlowDiscardsAndStaysIdle) {
  // The discard is sent although this flow has started nothing. The phase goes from Idle to Idle,
  // so no signal follows.
  QCoro::waitFor(flow_.cancel());
  EXPECT_EQ(vault_->calls(), std::vector<std::string>{"joinCancel"});
  EXPECT_EQ(flow_.phase(), JoinFlow::Phase(JoinFlow::Idle{}));
  EXPECT_EQ(signals_.phases, 0);
}

TEST_F(JoinFlowTest, PollsEveryIntervalAndShowsEachNewCodeOnce) {
  showing();
  // The start has already signalled its own phases, so the count is taken as a baseline here.
  const int before = signals_.phases;
  // 1999 ms and then 1 ms make exactly one interval. The first poll comes 2 s after the code is
  // shown, not together with it.
  scheduler_.advance(1999ms);
  EXPECT_EQ(vault_->count("joinPoll"), 0);
  vault_->answerNext("joinPoll", progress("4711"));
  scheduler_.advance(1ms);
  EXPECT_EQ(vault_->count("joinPoll"), 1);
  EXPECT_EQ(flow_.code(), "4711");
  vault_->answerNext("joinPoll", progress("4711"));
  scheduler_.advance(2s);
  EXPECT_EQ(signals_.phases, before + 1);  // the same code again changes nothing
  // An answer without a code takes the shown code away again, so the flow follows the latest
  // answer and does not keep the last code it saw.
  vault_->answerNext("joinPoll", progress(std::nullopt));
  scheduler_.advance(2s);
  EXPECT_EQ(flow_.code(), std::nullopt);
  // With both a code and a setup in one answer, the setup decides: the phase becomes Received.
  vault_->answerNext("joinPoll", progress("4711", setupInfo()));
  scheduler_.advance(2s);
  EXPECT_EQ(flow_.phase(), JoinFlow::Phase(JoinFlow::Received{setupInfo()}));
  // Received ends the polling, and nothing is discarded: the screen signs in with it.
  scheduler_.advance(10s);
  // The four polls ran at 2, 4, 6 and 8 s. The further 10 s would have held five more, had the
  // polling gone on. The single joinCancel is the one from the start.
  EXPECT_EQ(vault_->count("joinPoll"), 4);
  EXPECT_EQ(vault_->count("joinCancel"), 1);
}

TEST_F(JoinFlowTest, RateLimitsAndNetworkFailuresOnlyReconnect) {
  showing();
  // A 429 leaves the code on screen and sets reconnecting. The next poll comes after the usual 2
  // s, with no longer wait.
  vault_->failNext("joinPoll", VaultError::server(429));
  scheduler_.advance(2s);
  EXPECT_TRUE(flow_.reconnecting());
  EXPECT_TRUE(std::holds_alternative<JoinFlow::Showing>(flow_.phase()));
  vault_->failNext("joinPoll", VaultError(VaultError::Kind::network));
  scheduler_.advance(2s);
  EXPECT_TRUE(flow_.reconnecting());
  // The first poll that gets through clears the flag, even though it brings no news.
  vault_->answerNext("joinPoll", progress(std::nullopt));
  scheduler_.advance(2s);
  EXPECT_FALSE(flow_.reconnecting());
  EXPECT_EQ(vault_->count("joinPoll"), 3);
}

TEST_F(JoinFlowTest, AJoinTheServerForgotExpiresAndOtherFailuresFail) {
  showing();
  // Sets reconnecting first, so that the later check shows that expiring clears the flag.
  vault_->failNext("joinPoll", VaultError::server(429));
  scheduler_.advance(2s);
  vault_->failNext("joinPoll", VaultError(VaultError::Kind::notFound));
  scheduler_.advance(2s);
  EXPECT_EQ(flow_.phase(), JoinFlow::Phase(JoinFlow::Expired{}));
  EXPECT_FALSE(flow_.reconnecting());
  EXPECT_EQ(vault_->count("joinCancel"), 2);  // the start's, then the expiry's
  scheduler_.advance(10s);
  EXPECT_EQ(vault_->count("joinPoll"), 2);

  // The same service object counts on: this start sends the third joinCancel and the failure below
  // sends the fourth.
  showing();
  // A 409 is also a server status, like the 429 above, but it ends the attempt. Polling stops, the
  // join is discarded and the phase carries the text for the user.
  vault_->failNext("joinPoll", VaultError::server(409));
  scheduler_.advance(2s);
  EXPECT_EQ(flow_.phase(),
            JoinFlow::Phase(JoinFlow::Failed{
                "Another device already answered this code. Show a new code on the computer."}));
  EXPECT_EQ(vault_->count("joinCancel"), 4);
  scheduler_.advance(10s);
  EXPECT_EQ(vault_->count("joinPoll"), 3);
}

TEST_F(JoinFlowTest, AtTheExpiryInstantItExpiresWithoutAsking) {
  showing();
  // The clock now equals expiresAt exactly, so this pins the boundary: a join counts as expired at
  // that instant and not a moment later.
  now_ += 10min;
  // Moving now_ alone wakes nothing. This wakes the poll loop, which looks at the clock before it
  // calls the service, so the count of joinPoll stays at zero.
  scheduler_.advance(2s);
  EXPECT_EQ(flow_.phase(), JoinFlow::Phase(JoinFlow::Expired{}));
  EXPECT_EQ(vault_->count("joinPoll"), 0);
}

TEST_F(JoinFlowTest, AnAnswerForAnEndedAttemptIsDropped) {
  // A session that arrives after cancel.
  vault_->hold("joinStart");
  vault_->answerNext("joinStart", session("nimbrale://join/late", now_ + 10min));
  // The task is kept, not awaited: joinStart is held, so waiting here would not return. The flow
  // has already reached Starting by the time start() hands the task back.
  auto started = flow_.start("https://sync.example.org");
  EXPECT_EQ(flow_.phase(), JoinFlow::Phase(JoinFlow::Starting{}));
  // The cancel finishes while joinStart is still held, so the flow is Idle before its session
  // arrives.
  QCoro::waitFor(flow_.cancel());
  vault_->release("joinStart");
  QCoro::waitFor(started);
  EXPECT_EQ(flow_.phase(), JoinFlow::Phase(JoinFlow::Idle{}));
  // Five intervals without a poll show that the late session did not set a poll loop going either.
  scheduler_.advance(10s);
  EXPECT_EQ(vault_->count("joinPoll"), 0);

  // A poll answer that arrives after a new start.
  showing("nimbrale://join/first");
  vault_->hold("joinPoll");
  // This answer carries a setup, so accepting it would visibly turn the flow to Received and hand
  // over an account from the abandoned join.
  vault_->answerNext("joinPoll", progress("1111", setupInfo()));
  scheduler_.advance(2s);
  // Makes sure that the poll has really reached the service and is waiting there; otherwise the
  // rest would prove nothing.
  ASSERT_EQ(vault_->waiting("joinPoll"), 1u);
  showing("nimbrale://join/second");
  vault_->release("joinPoll");
  EXPECT_EQ(std::get<JoinFlow::Showing>(flow_.phase()).qr,
            nb_kit::SecretString("nimbrale://join/second"));
  EXPECT_EQ(flow_.code(), std::nullopt);
  // Only the second attempt polls on.
  vault_->answerNext("joinPoll", progress(std::nullopt));
  scheduler_.advance(2s);
  // One is the held poll of the first attempt, the other the first poll of the second. A first
  // loop still alive would have added a third.
  EXPECT_EQ(vault_->count("joinPoll"), 2);
}

TEST_F(JoinFlowTest, RetryStartsAgainAtTheSameAddressAndPollOnceNeedsACode) {
  vault_->answerNext("joinStart", session("nimbrale://join/a", now_ + 10min));
  QCoro::waitFor(flow_.retry());
  EXPECT_EQ(vault_->lastURL, "");
  QCoro::waitFor(flow_.cancel());
  // After the cancel the phase is Idle and there is no join to ask about, so a direct pollOnce()
  // returns without calling the service.
  QCoro::waitFor(flow_.pollOnce());
  EXPECT_EQ(vault_->count("joinPoll"), 0);
  // The reason from the core is turned into a sentence for the screen, with a capital at the start
  // and a full stop at the end.
  vault_->failNext("joinStart", VaultError::invalid("this device already has an account"));
  QCoro::waitFor(flow_.start("https://x.example"));
  EXPECT_EQ(flow_.phase(),
            JoinFlow::Phase(JoinFlow::Failed{"This device already has an account."}));
}

// ---- ApproveJoinFlow ----

class ApproveJoinFlowTest : public FlowTest {
 protected:
  // All but the name is fixed, so two calls with the same name compare equal and a test can tell
  // answers apart by name.
  static nb_kit::JoinConfirm confirm(const char* name) {
    return {"123-456", name, nb_kit::DevicePlatform::linux, "abcd"};
  }
  // Takes neither clock nor scheduler: this flow moves by its calls and their answers, so its
  // tests never advance time.
  ApproveJoinFlow flow_{vault_};
};

TEST_F(ApproveJoinFlowTest, SortsTheScannedTextFirst) {
  // A setup code is valid, but it belongs on the other side of the link. It gets a message of its
  // own instead of the one for unknown text.
  QCoro::waitFor(flow_.scanned("nimbrale://setup/v1?s=x"));
  EXPECT_EQ(flow_.phase(), ApproveJoinFlow::Phase(ApproveJoinFlow::Failed{
                               std::string(OnboardingMessages::setupCodeOnApprover)}));
  QCoro::waitFor(flow_.scanned(""));
  EXPECT_EQ(flow_.phase(),
            ApproveJoinFlow::Phase(ApproveJoinFlow::Failed{"This is not a Nimbrale code."}));
  // Both texts were refused locally, before any call to the service, so there was no join to
  // discard either.
  EXPECT_TRUE(vault_->calls().empty());

  vault_->answerNext("joinApprove", confirm("Laptop"));
  // The prefix is matched without regard to case, but the text is passed on with its case kept and
  // just the surrounding blanks removed. Lower-casing it would turn AbC into a different code.
  QCoro::waitFor(flow_.scanned("  NIMBRALE://JOIN/AbC \n"));
  EXPECT_EQ(vault_->lastURL, "NIMBRALE://JOIN/AbC");
  EXPECT_EQ(flow_.phase(), ApproveJoinFlow::Phase(ApproveJoinFlow::Confirm{confirm("Laptop")}));
  vault_->answerNext("joinSend", true);
  QCoro::waitFor(flow_.approve());
  EXPECT_EQ(flow_.phase(), ApproveJoinFlow::Phase(ApproveJoinFlow::Sent{"Laptop"}));
  // A join that was sent is finished, so no discard follows it.
  EXPECT_EQ(vault_->count("joinCancel"), 0);
}

TEST_F(ApproveJoinFlowTest, FailuresOfApproveDiscardTheJoinAndOfSendDoNot) {
  vault_->failNext("joinApprove", VaultError(VaultError::Kind::notFound));
  QCoro::waitFor(flow_.scanned("nimbrale://join/x"));
  EXPECT_EQ(vault_->calls(), (std::vector<std::string>{"joinApprove", "joinCancel"}));
  EXPECT_EQ(flow_.phase(), ApproveJoinFlow::Phase(ApproveJoinFlow::Failed{
                               std::string(OnboardingMessages::joinExpired)}));

  vault_->answerNext("joinApprove", confirm("Laptop"));
  QCoro::waitFor(flow_.scanned("nimbrale://join/y"));
  // The failure comes one step later than above, after the join was confirmed. The count at the
  // end stays at 1, which is the discard of the first scan.
  vault_->failNext("joinSend", VaultError(VaultError::Kind::network));
  QCoro::waitFor(flow_.approve());
  EXPECT_EQ(flow_.phase(),
            ApproveJoinFlow::Phase(ApproveJoinFlow::Failed{"The server could not be reached."}));
  EXPECT_EQ(vault_->count("joinCancel"), 1);
}

TEST_F(ApproveJoinFlowTest, ApproveOutsideAConfirmDoesNothing) {
  // Tries approve() in two phases that hold no confirmation: Idle here, and Failed after the junk
  // text below.
  QCoro::waitFor(flow_.approve());
  QCoro::waitFor(flow_.scanned("junk"));
  QCoro::waitFor(flow_.approve());
  EXPECT_EQ(vault_->count("joinSend"), 0);
}

TEST_F(ApproveJoinFlowTest, ALateAnswerAfterCancelDoesNotBecomeAConfirm) {
  vault_->hold("joinApprove");
  vault_->answerNext("joinApprove", confirm("Laptop"));
  // Runs as far as the held joinApprove before it hands back the task, so Contacting can be seen
  // at once.
  auto scan = flow_.scanned("nimbrale://join/x");
  EXPECT_EQ(flow_.phase(), ApproveJoinFlow::Phase(ApproveJoinFlow::Contacting{}));
  // Sends the first of the two joinCancel calls counted below. The second comes when the late
  // answer arrives, because that answer opened a join after this discard had gone out.
  QCoro::waitFor(flow_.cancel());
  EXPECT_EQ(flow_.phase(), ApproveJoinFlow::Phase(ApproveJoinFlow::Idle{}));
  vault_->release("joinApprove");
  QCoro::waitFor(scan);
  EXPECT_EQ(flow_.phase(), ApproveJoinFlow::Phase(ApproveJoinFlow::Idle{}));
  // The join that answer opened is discarded, so nothing can send the account to it.
  EXPECT_EQ(vault_->count("joinCancel"), 2);
  QCoro::waitFor(flow_.approve());
  EXPECT_EQ(vault_->count("joinSend"), 0);
}

TEST_F(ApproveJoinFlowTest, OnlyTheLatestOfOverlappingScansIsConfirmed) {
  // The hold catches the first scan's call. The second scan is answered while the first still
  // waits, so the answers arrive in the reverse of the order asked.
  vault_->hold("joinApprove");
  vault_->answerNext("joinApprove", confirm("Old phone"));
  auto first = flow_.scanned("nimbrale://join/old");
  // Queued after the first call has been made, so this answer goes to the second scan and not to
  // the one on hold.
  vault_->answerNext("joinApprove", confirm("New laptop"));
  QCoro::waitFor(flow_.scanned("nimbrale://join/new"));
  EXPECT_EQ(flow_.phase(), ApproveJoinFlow::Phase(ApproveJoinFlow::Confirm{confirm("New laptop")}));
  vault_->release("joinApprove");
  QCoro::waitFor(first);
  // The stale answer neither replaces the confirm shown nor stays pending in the core.
  EXPECT_EQ(flow_.phase(), ApproveJoinFlow::Phase(ApproveJoinFlow::Confirm{confirm("New laptop")}));
  EXPECT_EQ(vault_->count("joinCancel"), 1);

  // A stale failure is dropped without a word.
  vault_->hold("joinApprove");
  // The failure belongs to the scan of the gone code. The newer scan ends in a confirm, and
  // showing the old error would replace it.
  vault_->failNext("joinApprove", VaultError(VaultError::Kind::network));
  auto failing = flow_.scanned("nimbrale://join/gone");
  vault_->answerNext("joinApprove", confirm("Tablet"));
  QCoro::waitFor(flow_.scanned("nimbrale://join/tablet"));
  vault_->release("joinApprove");
  QCoro::waitFor(failing);
  EXPECT_EQ(flow_.phase(), ApproveJoinFlow::Phase(ApproveJoinFlow::Confirm{confirm("Tablet")}));
}

// ---- AddDeviceFlow ----

class AddDeviceFlowTest : public FlowTest {
 protected:
  // The expiry is counted from now_ at the moment of the call. Two payloads are equal as long as
  // now_ has not moved between them, and a negative span gives a code that has already expired.
  nb_kit::AddDevicePayload payload(const char* ticket, std::chrono::seconds valid) {
    nb_kit::AddDevicePayload p;
    p.payload = nb_kit::SecretString("nimbrale://setup/v1?t=" + std::string(ticket));
    p.ticketID = ticket;
    p.expiresAt = now_ + valid;
    return p;
  }
  AddDeviceFlow flow_{vault_, clock_, scheduler_};
};

TEST_F(AddDeviceFlowTest, ShowsTheCodeUntilItExpires) {
  vault_->answerNext("addDevicePayload", payload("t1", 60s));
  QCoro::waitFor(flow_.start());
  ASSERT_EQ(flow_.payload(), payload("t1", 60s));
  // Whole seconds are rounded up and never fall below zero. With 59.2 s left the display says 60,
  // with 0.4 s left it says 1, and 5 s after the end it still says 0. So 0 appears no earlier than
  // the expiry itself.
  const struct {
    double before;
    std::int64_t seconds;
  } cases[] = {{59.2, 60}, {60, 60}, {0.4, 1}, {0, 0}, {-5, 0}};
  for (const auto& c : cases) {
    // The instant that lies the given time before the expiry: for 59.2 it is 0.8 s after now_, for
    // -5 it is 65 s after. The cast is needed because seconds held as a double do not convert to
    // the clock's duration by themselves.
    const auto at =
        now_ + 60s -
        std::chrono::duration_cast<nb_kit::Date::duration>(std::chrono::duration<double>(c.before));
    EXPECT_EQ(flow_.secondsRemaining(at), c.seconds) << c.before;
  }
  // 59.6 s of the 60 have passed, which leaves 0.4 s, so a tick here must not end the code early.
  now_ += 59s + 600ms;
  flow_.tick();  // a fraction of a second left: nothing
  EXPECT_TRUE(flow_.payload());
  // 59.6 s and 0.4 s make the full 60 s. Wall time is set first, so that the expiry timer finds
  // the code expired when it wakes.
  now_ += 400ms;
  scheduler_.advance(60s);
  EXPECT_EQ(flow_.phase(), AddDeviceFlow::Phase(AddDeviceFlow::Expired{}));
  EXPECT_EQ(flow_.secondsRemaining(), 0);
  // After the expiry a cancel neither changes the phase nor revokes the ticket.
  QCoro::waitFor(flow_.cancel());
  EXPECT_EQ(flow_.phase(), AddDeviceFlow::Phase(AddDeviceFlow::Expired{}));
  EXPECT_TRUE(vault_->revokedTickets.empty());
}

TEST_F(AddDeviceFlowTest, ACodeAlreadyPastExpiresAtOnce) {
  // The code expired 5 s before now_, as with a slow answer or a clock that differs from the
  // server's.
  vault_->answerNext("addDevicePayload", payload("t1", -5s));
  QCoro::waitFor(flow_.start());
  // No time passes; this lets a timer that is already due run.
  scheduler_.advance(0s);
  EXPECT_EQ(flow_.phase(), AddDeviceFlow::Phase(AddDeviceFlow::Expired{}));
}

TEST_F(AddDeviceFlowTest, CancelRevokesTheShownTicketOnceWhateverTheAnswer) {
  vault_->answerNext("addDevicePayload", payload("t1", 60s));
  QCoro::waitFor(flow_.start());
  vault_->failNext("revokeEnrollmentTicket", VaultError(VaultError::Kind::network));
  // The phase becomes Cancelled although the revocation failed, so the user can leave the screen
  // without a connection.
  QCoro::waitFor(flow_.cancel());
  EXPECT_EQ(flow_.phase(), AddDeviceFlow::Phase(AddDeviceFlow::Cancelled{}));
  EXPECT_EQ(vault_->revokedTickets, std::vector<std::string>{"t1"});
  // The failure is kept, for the screen to say that the code still works.
  EXPECT_EQ(flow_.revokeError(), VaultError(VaultError::Kind::network).errorDescription());
  scheduler_.advance(120s);  // the expiry no longer fires
  EXPECT_EQ(flow_.phase(), AddDeviceFlow::Phase(AddDeviceFlow::Cancelled{}));
  // A second cancel finds no code shown and sends no second revocation.
  QCoro::waitFor(flow_.cancel());
  EXPECT_EQ(vault_->revokedTickets.size(), 1u);
  vault_->failNext("addDevicePayload", VaultError::server(500));
  QCoro::waitFor(flow_.start());
  EXPECT_EQ(flow_.phase(),
            AddDeviceFlow::Phase(AddDeviceFlow::Failed{"The server returned an error (500)."}));
  EXPECT_EQ(flow_.revokeError(), std::nullopt);  // a start clears it

  // A revocation that succeeds leaves no error.
  vault_->answerNext("addDevicePayload", payload("t2", 60s));
  QCoro::waitFor(flow_.start());
  QCoro::waitFor(flow_.cancel());
  EXPECT_EQ(flow_.revokeError(), std::nullopt);
}

TEST_F(AddDeviceFlowTest, ACodeThatArrivesAfterCancelIsNeverShownAndItsTicketEnds) {
  vault_->hold("addDevicePayload");
  vault_->answerNext("addDevicePayload", payload("late", 60s));
  auto started = flow_.start();
  // There is no ticket to revoke yet, since the payload is still on its way. The revocation has to
  // wait until start() receives it.
  QCoro::waitFor(flow_.cancel());
  EXPECT_EQ(flow_.phase(), AddDeviceFlow::Phase(AddDeviceFlow::Cancelled{}));
  vault_->release("addDevicePayload");
  QCoro::waitFor(started);
  EXPECT_EQ(flow_.phase(), AddDeviceFlow::Phase(AddDeviceFlow::Cancelled{}));
  EXPECT_EQ(vault_->revokedTickets, std::vector<std::string>{"late"});
  EXPECT_EQ(scheduler_.pending(), 0u);  // no expiry armed
}

TEST_F(AddDeviceFlowTest, ANewStartRevokesTheCodeShownAndAnyOlderArrival) {
  vault_->answerNext("addDevicePayload", payload("t1", 60s));
  QCoro::waitFor(flow_.start());
  vault_->hold("addDevicePayload");
  vault_->answerNext("addDevicePayload", payload("t2", 60s));
  auto second = flow_.start();
  // The old ticket is revoked as soon as the new start begins, while the request for t2 is still
  // held. A slow answer therefore does not keep t1 usable.
  EXPECT_EQ(vault_->revokedTickets, std::vector<std::string>{"t1"});
  vault_->answerNext("addDevicePayload", payload("t3", 60s));
  QCoro::waitFor(flow_.start());
  // The code t2 arrives when t3 is already on screen. It is revoked and not shown, so of the three
  // tickets just the visible one is left.
  vault_->release("addDevicePayload");
  QCoro::waitFor(second);
  EXPECT_EQ(flow_.payload(), payload("t3", 60s));
  EXPECT_EQ(vault_->revokedTickets, (std::vector<std::string>{"t1", "t2"}));
}

}  // namespace
}  // namespace nb_kit_flows
