// The browser bridge and the callback interfaces through the core interface's entries.
#include <gtest/gtest.h>

#include "bridge_fixture.hpp"
#include "hub.hpp"
#include "nb_bridge/exported_bridge.hpp"

namespace nb_bridge::test {
namespace {

namespace iface = nb_bridge::exported;

// "ok", the CoreError's text, or "unexpected: " and the fault's message.
template <class T>
std::string text(const Outcome<T>& outcome) {
  // The outer layer is tested first, since the inner one may be read only when the call itself got
  // through. A null core gives "unexpected: ...", whereas a second start on a busy directory gives
  // the CoreError's "invalid input: ...".
  if (!outcome) return "unexpected: " + outcome.error().message;
  if (!*outcome) return outcome->error().to_string();
  return "ok";
}

using InterfaceTest = BridgeTest;

TEST_F(InterfaceTest, HandlesTheCoreCannotTake) {
  // Each call below passes one null handle among valid ones, so the message has to name that very
  // argument.
  const auto start = [&](iface::Core c, iface::BridgeUi u, std::shared_ptr<PairingKeyStore> k) {
    return text(iface::start(c, ipc().string(), pairings_file().string(), u, k));
  };
  EXPECT_EQ(start(nullptr, ui, keys),
            "unexpected: Failed to convert arg 'core':\nnull VaultCore handle");
  EXPECT_EQ(start(core, nullptr, keys),
            "unexpected: Failed to convert arg 'ui':\nnull BrowserBridgeUi handle");
  EXPECT_EQ(start(core, ui, nullptr),
            "unexpected: Failed to convert arg 'keys':\nnull PairingKeyStore handle");
  // The handles are checked before anything is created, so the refused starts have left no
  // directory behind.
  EXPECT_FALSE(std::filesystem::exists(ipc()));
  const iface::Bridge none;
  // This entry has no CoreError of its own, so a fault is the single error it can return. The
  // entries passed to text can report both kinds.
  EXPECT_EQ(iface::pairings(none).error().message,
            "Failed to convert arg 'self':\nnull BrowserBridge handle");
  EXPECT_EQ(text(iface::resolve_save(none, "x", false)),
            "unexpected: Failed to convert arg 'self':\nnull BrowserBridge handle");
  EXPECT_FALSE(iface::stop(none).has_value());
  EXPECT_FALSE(iface::activity(nullptr).has_value());
}

TEST_F(InterfaceTest, TheBridgesEntries) {
  auto started = iface::start(core, ipc().string(), pairings_file().string(), ui, keys);
  ASSERT_EQ(text(started), "ok");
  // The first star removes the fault layer and the second the CoreError layer, leaving the shared
  // handle.
  const iface::Bridge bridge = **started;
  watch(*bridge);
  EXPECT_EQ(iface::pairings(bridge), iface::Infallible<std::vector<BrowserPairing>>{});
  EXPECT_EQ(iface::pending_pairing(bridge).value(), std::nullopt);
  EXPECT_TRUE(iface::pending_passkeys(bridge).value().empty());
  EXPECT_TRUE(iface::pending_saves(bridge).value().empty());
  // Refusals cross as Invalid with the sentence unchanged.
  EXPECT_EQ(iface::resolve_pairing(bridge, "x", true).value().error(),
            CoreError::invalid("This pairing request expired."));
  EXPECT_EQ(iface::resolve_passkey(bridge, "x", true, std::nullopt).value().error(),
            CoreError::invalid("This passkey request expired."));
  EXPECT_EQ(iface::resolve_save(bridge, "x", false).value().error(),
            CoreError::invalid("This save request expired."));
  // Revoking an unknown id succeeds, unlike the resolve calls above, which refuse one.
  EXPECT_EQ(text(iface::revoke_pairing(bridge, "x")), "ok");
  // A second start on the same directory is refused while the first listens.
  EXPECT_EQ(text(iface::start(core, ipc().string(), pairings_file().string(), ui, keys)),
            "invalid input: could not open the browser channel: Nimbrale is already running");

  std::filesystem::remove_all(ipc());  // stop must not mind the socket being gone
  // Stopping is repeatable: the second call finds the bridge already stopped and still succeeds.
  EXPECT_TRUE(iface::stop(bridge).has_value());
  EXPECT_TRUE(iface::stop(bridge).has_value());
  EXPECT_TRUE(iface::pairings(bridge).has_value());  // the handle stays usable
}

// Here the calls go the other way, from the interface into an implementation of the callbacks. The
// recorded values show that each argument arrived.
TEST(CallbackInterfaces, CallableThroughTheInterface) {
  auto ui = std::make_shared<RecordingUi>();
  EXPECT_TRUE(iface::pairing_requested(ui, {"id", "n", "c", {"w"}}).has_value());
  EXPECT_TRUE(iface::save_requested(ui, {"s", "o", "u", true, "Google"}).has_value());
  EXPECT_TRUE(iface::passkey_requested(ui, {"p", true, "o", "r", "", "", {}, false}).has_value());
  EXPECT_TRUE(iface::passkey_settled(ui, "p").has_value());
  EXPECT_TRUE(iface::activity(ui).has_value());
  EXPECT_EQ(ui->pairings.at(0).words, std::vector<std::string>{"w"});
  EXPECT_EQ(ui->saves.at(0).provider, "Google");
  EXPECT_EQ(ui->passkeys.at(0).id, "p");
  EXPECT_EQ(ui->settled, std::vector<std::string>{"p"});
  EXPECT_EQ(ui->activities, 1);
  // Overrides a single callback to throw, as an implementation on the far side might.
  struct Throwing : RecordingUi {
    void activity() override { throw std::runtime_error("gone"); }
  };
  // The exception must not pass through the entry. It comes back as a fault that carries the
  // exception's message.
  EXPECT_EQ(iface::activity(std::make_shared<Throwing>()).error().message, "gone");
}

}  // namespace
}  // namespace nb_bridge::test
