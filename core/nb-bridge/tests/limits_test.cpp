// What one local process can hold of the bridge, against the real bridge over its socket with the
// real host as the client that must still be served: connections over the limits are closed at
// once, a frame's memory follows its bytes, large frames are parsed one at a time, a frame and a
// reply have a time each, pairing requests are paced and their prompts coalesced, and the host
// gives up on an application that does not answer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bridge_fixture.hpp"
#include "host_process.hpp"
#include "hub.hpp"
#include "nb_test/counting_new.hpp"

namespace nb_bridge::test {
namespace {

using namespace std::chrono_literals;

const std::string kPing = R"({"t":"ping"})";
const std::string kPong = R"({"t":"pong","version":"1.0.0"})";
const std::string kUnavailable = R"({"code":"unavailable","t":"error"})";

class LimitsTest : public BridgeTest {
 protected:
  std::shared_ptr<BrowserBridge> started(Limits limits = {}) {
    auto bridge = Access::start(core, ipc().string(), pairings_file().string(), ui, keys, limits);
    if (!bridge) throw std::runtime_error(bridge.error().to_string());
    hub = Access::hub(**bridge);
    watch(**bridge);
    return std::move(*bridge);
  }
  // The real client: the host, as a browser starts it.
  nb_test::HostProcess host() {
    return nb_test::HostProcess(
        {.args = {"chrome-extension://real/"}, .env = {"NIMBRALE_IPC_DIR=" + ipc().string()}});
  }
  bool counted(const std::function<bool(const Counts&)>& done) { return hub->wait_for(done, 20s); }
  std::shared_ptr<ConnectionHub> hub;
};

TEST_F(LimitsTest, IdleConnectionsOfOneProcessLeaveTheRealClientServed) {
  auto bridge = started();
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 200; ++i)
    idle.push_back(std::make_unique<Client>(ipc()));
  // This process may hold 16; the others are closed unanswered.
  ASSERT_TRUE(counted([](const Counts& c) { return c.refused == 200 - 16; }));
  EXPECT_EQ(idle.front()->ask(kPing), kPong);
  EXPECT_EQ(idle.back()->ask(kPing), std::nullopt);
  auto h = host();
  EXPECT_EQ(h.ask(kPing), kPong);
}

TEST_F(LimitsTest, OneConnectionOverTheLimitIsClosedAtOnceAndCounted) {
  auto bridge = started({.connections = 2});
  auto first = std::make_unique<Client>(ipc());
  Client second(ipc());
  EXPECT_EQ(first->ask(kPing), kPong);
  EXPECT_EQ(second.ask(kPing), kPong);
  // The host is turned away at once and tells the browser so, rather than waiting.
  auto h = host();
  EXPECT_EQ(h.ask(kPing), kUnavailable);
  EXPECT_EQ(hub->counts().refused, 1);
  first.reset();
  ASSERT_TRUE(counted([](const Counts& c) { return c.ended == 1; }));
  EXPECT_EQ(h.ask(kPing), kPong);
}

// A header announcing the largest frame and a few bytes of it claim a few KiB, not the frame.
TEST_F(LimitsTest, AStalledFrameHoldsMemoryForTheBytesThatCame) {
  auto bridge = started();
  nb_test::PeakMemory peak;
  constexpr int kStalled = 16;
  std::vector<std::unique_ptr<Client>> stalled;
  for (int i = 0; i < kStalled; ++i) {
    stalled.push_back(std::make_unique<Client>(ipc()));
    ASSERT_TRUE(stalled.back()->write(Client::header(kMaxFrame) + "[0,0,"));
  }
  ASSERT_TRUE(counted([](const Counts& c) { return c.frames_begun == kStalled; }));
  EXPECT_LE(peak.bytes(), kStalled * (16u << 10)) << peak.bytes() / kStalled << " per connection";
  auto h = host();
  EXPECT_EQ(h.ask(kPing), kPong);
}

// 16 frames of the shape that costs most to hold once parsed, completed at once: one is parsed
// at a time, so memory is their bytes and one parse, not 16 parses.
TEST_F(LimitsTest, LargeFramesAreParsedOneAtATime) {
  auto bridge = started();
  std::string bomb = "[0";
  while (bomb.size() + 3 <= kMaxFrame)
    bomb += ",0";
  bomb += "]";
  constexpr int kSenders = 16;
  std::vector<std::unique_ptr<Client>> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.push_back(std::make_unique<Client>(ipc()));
    ASSERT_TRUE(senders.back()->write(Client::header(bomb.size())));
    ASSERT_TRUE(senders.back()->write(std::string_view(bomb).substr(0, bomb.size() - 1)));
  }
  nb_test::PeakMemory peak;
  for (auto& s : senders)
    ASSERT_TRUE(s->write("]"));
  for (auto& s : senders)
    EXPECT_EQ(s->read(), R"({"code":"unknown_type","t":"error"})");
  // The frames' buffers (twice over while the last doubles) and two parses at 13 bytes a byte.
  EXPECT_LE(peak.bytes(), kSenders * 2 * bomb.size() + 2 * 13 * bomb.size())
      << peak.bytes() / bomb.size() << " bytes per frame byte";
  auto h = host();
  EXPECT_EQ(h.ask(kPing), kPong);
}

// A byte at a time, each well within any per-read time-out, cannot keep a frame open for ever.
TEST_F(LimitsTest, AFrameMustArriveWhole) {
  auto bridge = started({.frame = 1s});
  Client slow(ipc());
  ASSERT_TRUE(slow.write(Client::header(2000)));
  // The frame could not be complete before the loop ends; the bridge ends it first.
  for (int i = 0; i < 1000 && hub->counts().frame_timeouts == 0; ++i) {
    if (!slow.write("x")) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(hub->counts().frame_timeouts, 1);
  EXPECT_EQ(slow.read(), std::nullopt);
  auto h = host();
  EXPECT_EQ(h.ask(kPing), kPong);
}

// A client that asks and never reads its replies holds its thread only for the send time.
TEST_F(LimitsTest, AReplyMustBeTakenWithinTheSendTime) {
  ItemDto item;
  item.urls = {"https://big.example.com"};
  for (char c = 'a'; c < 'a' + 8; ++c) {
    item.id.clear();
    item.title = std::string(60'000, c);
    ok(core->save_item(item));
  }
  auto bridge = started({.send = 1s});
  Client reader(ipc());
  Extension ext;
  open_through([&](std::string_view f) { return reader.ask_json(f); },
               [&](const std::string& id) { return bridge->resolve_pairing(id, true).has_value(); },
               ext);
  // About 650 KB of reply, more than the socket holds, never read.
  ASSERT_TRUE(reader.send(ext.request({{"type", "query"}, {"origin", "https://big.example.com"}})));
  ASSERT_TRUE(counted([](const Counts& c) { return c.send_timeouts == 1; }));
  auto h = host();
  EXPECT_EQ(h.ask(kPing), kPong);
}

TEST_F(LimitsTest, PairingRequestsArePacedPerConnection) {
  auto bridge = started();
  Client flooding(ipc());
  Extension ext;
  EXPECT_EQ(flooding.ask_json(ext.pair_init())["t"], "pair_started");
  // The next frame of that connection waits; the host is answered meanwhile.
  ASSERT_TRUE(flooding.send(ext.pair_init()));
  ASSERT_TRUE(counted([](const Counts& c) { return c.paced == 1; }));
  auto h = host();
  EXPECT_EQ(h.ask(kPing), kPong);
  EXPECT_EQ(Json::parse(flooding.read().value())["t"], "pair_started");
}

// However long the pause, a paced connection whose peer leaves, or whose bridge stops, ends at
// once.
TEST_F(LimitsTest, APacedConnectionEndsWhenItsPeerLeaves) {
  auto bridge = started({.pairing_pace = 24h});
  for (const bool stopping : {false, true}) {
    auto paced = std::make_unique<Client>(ipc());
    Extension ext;
    EXPECT_EQ(paced->ask_json(ext.pair_init())["t"], "pair_started");
    ASSERT_TRUE(paced->send(kPing));
    ASSERT_TRUE(counted([&](const Counts& c) { return c.paced == 1 + stopping; }));
    if (stopping) {
      bridge->stop();
      ASSERT_TRUE(hub->wait_idle(20s));
    } else {
      paced.reset();
      ASSERT_TRUE(counted([](const Counts& c) { return c.ended == 1; }));
    }
  }
}

// The attack of many connections starting pairings as fast as they may: the host's requests are
// answered, and the application hears of the requests at most four times a second.
TEST_F(LimitsTest, APairingFloodIsPacedAndItsPromptsCoalesced) {
  auto bridge = started();
  const auto began = std::chrono::steady_clock::now();
  std::atomic<int> started_pairings = 0;
  std::atomic<bool> done = false;
  std::vector<std::thread> flood;
  for (int i = 0; i < 15; ++i) {
    flood.emplace_back([&] {
      Client c(ipc());
      Extension ext;
      while (!done && c.ask_json(ext.pair_init())["t"] == "pair_started")
        ++started_pairings;
    });
  }
  auto h = host();
  Extension real;
  EXPECT_EQ(h.ask(kPing), kPong);
  EXPECT_EQ(Json::parse(h.ask(real.pair_init()).value())["t"], "pair_started");
  while (started_pairings < 45) {
    EXPECT_EQ(h.ask(kPing), kPong);
    std::this_thread::sleep_for(10ms);  // the host asks now and then, as a browser would
  }
  done = true;
  for (auto& t : flood)
    t.join();
  std::size_t prompts = 0;
  {
    std::lock_guard lock(ui->mutex);
    prompts = ui->pairings.size();
  }
  // Read after the prompts: a quarter second between two of them, whatever the machine's pace.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_LE(prompts, 1 + 4 * seconds) << started_pairings << " requests in " << seconds << " s";
  EXPECT_LT(prompts, static_cast<std::size_t>(started_pairings.load()));
}

using PromptTest = BrokerTest;

// Requests from ten connections at one instant: the first is shown at once, and the latest a
// quarter second later by the one connection that owes the prompt; those between, never.
TEST_F(PromptTest, PairingPromptsShowTheLatestRequestFourTimesASecondAtMost) {
  const auto t0 = clock.now;
  std::vector<ConnState> states(10);
  std::vector<std::unique_ptr<Extension>> exts;
  for (auto& state : states) {
    exts.push_back(std::make_unique<Extension>());
    const auto frame = nb_base::json::parse(exts.back()->pair_init()).value();
    exts.back()->started(
        Json::parse(bridge::write_sorted(broker->handle_frame(state, frame)).view()));
    // Each connection that asked is held back a second before its next frame.
    EXPECT_EQ(state.paced_until, t0 + 1s);
  }
  ASSERT_EQ(ui->pairings.size(), 1u);
  EXPECT_EQ(ui->pairings[0].id, exts.front()->pairing_id);
  ASSERT_EQ(std::count_if(states.begin(), states.end(), [](auto& s) { return s.owes_prompt; }), 1);
  ConnState& owing =
      *std::find_if(states.begin(), states.end(), [](auto& s) { return s.owes_prompt; });
  EXPECT_EQ(broker->prompt_due(owing), t0 + 250ms);

  clock.now += 250ms;
  broker->deliver_prompt(owing);
  ASSERT_EQ(ui->pairings.size(), 2u);
  EXPECT_EQ(ui->pairings[1].id, exts.back()->pairing_id);
  EXPECT_EQ(broker->pending_pairing(), ui->pairings[1]);
  EXPECT_EQ(broker->prompt_due(owing), std::nullopt);

  // A quarter second without a prompt: the next request is shown at once.
  clock.now += 250ms;
  ConnState later;
  Extension ext;
  ext.started(frame(later, ext.pair_init()));
  ASSERT_EQ(ui->pairings.size(), 3u);
  EXPECT_EQ(ui->pairings[2].id, ext.pairing_id);
}

TEST_F(LimitsTest, TheHostGivesUpOnAnApplicationThatDoesNotAnswer) {
  auto stuck = std::make_shared<BlockingUi>();
  ui = stuck;
  auto bridge = started();
  auto h = host();
  Extension ext;
  EXPECT_EQ(h.ask(ext.pair_init()), kUnavailable);
  // The next request connects again and is answered while the first still hangs.
  EXPECT_EQ(h.ask(kPing), kPong);
  stuck->release();
}

}  // namespace
}  // namespace nb_bridge::test
