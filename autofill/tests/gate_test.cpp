/*
 * Checks the gate that AutoFill puts before its content, on three levels: describe() turning a
 * state into texts and buttons, AutoFillGate deciding what a check or a password leads to, and
 * AutoFillGateWidget driven by keys and clicks. The vault is a MockVaultService wrapped in a
 * ControlledVault. Tests lock the mock or enable biometric unlock on it directly, and use the
 * wrapper to hold, count, fail or answer the calls the gate makes. The gate must be given the
 * wrapper for this to work. The widget tests wait for a phase with test::eventually, since the
 * widget moves on through the event loop.
 */
#include "nb_autofill/gate.hpp"

#include <gtest/gtest.h>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "eventually.hpp"
#include "services.hpp"

#include "nb_autofill/widgets.hpp"
#include "nb_kit/defaults.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_kit_test/controlled_vault.hpp"

namespace nb_autofill {
namespace {

using Phase = AutoFillGate::Phase;
using nb_kit::SecretString;

// Builds a locked state by hand, so that describe() can be tried on combinations without leading a
// gate into them, such as an error while the recheck is due.
AutoFillGate::State locked(bool biometrics, const char* password, bool busy,
                           std::optional<std::string> message, bool recheckDue) {
  AutoFillGate::State s;
  s.phase = Phase::locked;
  s.biometrics = biometrics;
  s.password = SecretString(password);
  s.busy = busy;
  s.message = std::move(message);
  s.recheckDue = recheckDue;
  return s;
}

// Unlock is enabled when something is typed and no unlock is running: "pw" alone enables it, "pw"
// with busy set does not. There is one footer, and an error message takes it over the recheck
// reminder.
TEST(GateDescription, WhatEachStateShows) {
  using Footer = GateDescription::Footer;
  const struct {
    const char* name;
    AutoFillGate::State state;
    bool unlockEnabled;
    std::optional<std::string> biometric;
    // The flag in a Footer marks an error: true for "Wrong password", false for the recheck
    // reminder.
    std::optional<Footer> footer;
  } cases[] = {
      {"empty field",
       locked(true, "", false, {}, false),
       false,
       "Unlock with system authentication",
       {}},
      {"typed", locked(false, "pw", false, {}, false), true, {}, {}},
      {"busy", locked(false, "pw", true, {}, false), false, {}, {}},
      {"recheck due",
       locked(false, "", false, {}, true),
       false,
       {},
       Footer{"For your security, enter your master password every 14 days. System "
              "authentication works again right after.",
              false}},
      {"an error wins over the recheck",
       locked(false, "", false, "Wrong password", true),
       false,
       {},
       Footer{"Wrong password", true}},
  };
  for (const auto& c : cases) {
    // The number and the name go into the texts: 14 gives "every 14 days", and the name gives
    // "Unlock with system authentication".
    const auto d = describe(c.state, 14, "system authentication");
    EXPECT_EQ(d.title, "Nimbrale") << c.name;
    EXPECT_EQ(d.cancelTitle, "Cancel") << c.name;
    EXPECT_EQ(d.body, Phase::locked) << c.name;
    EXPECT_EQ(d.fieldTitle, "Master password") << c.name;
    EXPECT_EQ(d.unlockEnabled, c.unlockEnabled) << c.name;
    EXPECT_EQ(d.biometricTitle, c.biometric) << c.name;
    EXPECT_EQ(d.footer, c.footer) << c.name;
  }
  AutoFillGate::State noAccount;
  noAccount.phase = Phase::noAccount;
  const auto none = describe(noAccount, 14, "system authentication");
  ASSERT_TRUE(none.panel.has_value());
  EXPECT_EQ(none.panel->title, "Open Nimbrale first");
  // A state as it is first made is not locked by the user's doing and has nothing to explain, so
  // it must show no footer.
  EXPECT_FALSE(describe(AutoFillGate::State{}, 14, "x").footer.has_value());
}

// Members are initialised in the order they are declared, and each of the first three uses the one
// before it. Keep keys_, mock_ and vault_ in this order.
class GateTest : public ::testing::Test {
 public:
  std::shared_ptr<nb_kit::InMemoryLocalKeyStore> keys_ =
      std::make_shared<nb_kit::InMemoryLocalKeyStore>();
  std::shared_ptr<nb_kit_memory::MockVaultService> mock_ =
      std::make_shared<nb_kit_memory::MockVaultService>(true, keys_, nullptr);
  std::shared_ptr<nb_kit_test::ControlledVault> vault_ =
      std::make_shared<nb_kit_test::ControlledVault>(mock_);
  AutoFillServices services_ = test::services();
};

// The start-up check, then the password when the case types one, through the logic alone.
TEST(GateLogic, WhatTheCheckAndThePasswordLeadTo) {
  enum class Auth { grants, dismissed, fails };
  enum class Typed { nothing, right, wrong };
  const std::string demoPassword = nb_kit_memory::MockVaultSettings::demonstration().demoPassword;
  // The defaults describe the usual start: an account, a locked vault, system authentication on
  // and no recheck due. They also describe an end that stays locked with no button, footer or
  // record. Each case names just what differs, so changing a default changes the meaning of the
  // cases that leave it out.
  const struct {
    const char* name;
    bool account = true;
    bool verifyUser = false;
    bool locked = true;
    bool systemAuthentication = true;
    bool recheckDue = false;
    Auth auth = Auth::grants;
    bool secretKeyStored = true;
    Typed typed = Typed::nothing;
    Phase phase = Phase::locked;
    bool button = false;
    std::optional<std::string> footer = std::nullopt;
    bool recorded = false;
  } cases[] = {
      {.name = "no account", .account = false, .phase = Phase::noAccount},
      {.name = "an open vault passes", .locked = false, .phase = Phase::unlocked},
      {.name = "an open vault is locked to verify the user, who authenticates",
       .verifyUser = true,
       .locked = false,
       .phase = Phase::unlocked},
      {.name = "verifying the user without system authentication asks the password",
       .verifyUser = true,
       .locked = false,
       .systemAuthentication = false},
      {.name = "system authentication unlocks", .phase = Phase::unlocked},
      {.name = "the prompt dismissed keeps the button", .auth = Auth::dismissed, .button = true},
      {.name = "system authentication failing says why",
       .auth = Auth::fails,
       .footer = "Biometric unlock is not set up. Use your master password."},
      {.name = "the recheck due asks the password first",
       .recheckDue = true,
       .footer = "For your security, enter your master password every 14 days. System "
                 "authentication works again right after."},
      {.name = "the password typed when due unlocks and is recorded",
       .recheckDue = true,
       .typed = Typed::right,
       .phase = Phase::unlocked,
       .recorded = true},
      {.name = "the password without system authentication",
       .systemAuthentication = false,
       .typed = Typed::right,
       .phase = Phase::unlocked,
       .recorded = true},
      {.name = "a wrong password",
       .systemAuthentication = false,
       .typed = Typed::wrong,
       .footer = "Wrong master password or Secret Key."},
      {.name = "no Secret Key on this device",
       .systemAuthentication = false,
       .secretKeyStored = false,
       .typed = Typed::right,
       .footer = "Unlock once in the Nimbrale app on this device first."},
  };
  // One fixed moment serves the whole test and is what the gate sees as now, so a recorded unlock
  // can be compared with it exactly.
  const nb_kit::Date now = std::chrono::system_clock::now();
  for (const auto& c : cases) {
    auto keys = std::make_shared<nb_kit::InMemoryLocalKeyStore>();
    auto mock = std::make_shared<nb_kit_memory::MockVaultService>(true, keys, nullptr);
    auto vault = std::make_shared<nb_kit_test::ControlledVault>(mock);
    AutoFillServices services = test::services();
    services.now = [now] { return now; };
    // The limit is 14 days, so 15 days ago makes the recheck due and one hour ago does not.
    // Neither equals now, so finding now in the record at the end proves that the gate wrote it.
    services.recheck->recordPasswordUnlock(now - std::chrono::hours(c.recheckDue ? 24 * 15 : 1));
    if (!c.secretKeyStored) services.secretKeys->deleteKey();
    if (!c.account) vault->answerNext("hasAccount", false);
    // Done while the mock is still open, before the next line may lock it.
    if (c.systemAuthentication) QCoro::waitFor(mock->enableBiometricUnlock()).value();
    if (c.locked) QCoro::waitFor(mock->lock());
    // A dismissed prompt is played by the key store, which refuses the next read. A failure is
    // played by the wrapper, which returns the error itself. The first keeps the button, the
    // second removes it and gives a reason.
    if (c.auth == Auth::dismissed) keys->setDenyNext(true);
    if (c.auth == Auth::fails) {
      vault->failNext("unlockWithBiometrics",
                      nb_kit::VaultError(nb_kit::VaultError::Kind::biometricsUnavailable));
    }
    AutoFillGate gate(vault, c.verifyUser, "reason", {}, services);
    // The check runs to its end before a password is typed, as the password is meant for the phase
    // the check leads to.
    QCoro::waitFor(gate.check());
    if (c.typed != Typed::nothing) {
      // The right password does not unlock in the case without a stored Secret Key, which shows
      // that both are needed.
      gate.setPassword(SecretString(c.typed == Typed::right ? demoPassword : "not it"));
      QCoro::waitFor(gate.submitPassword());
    }
    const auto d = describe(gate.state(), 14, services.biometryName);
    EXPECT_EQ(gate.state().phase, c.phase) << c.name;
    EXPECT_EQ(d.biometricTitle.has_value(), c.button) << c.name;
    // Compares the footer's text but not its error flag, which the description test above covers.
    EXPECT_EQ(d.footer ? std::optional(d.footer->text) : std::nullopt, c.footer) << c.name;
    // Passing with an open vault or by system authentication must not count as a password unlock.
    // Otherwise the 14 days would start again without the password being typed.
    EXPECT_EQ(services.recheck->lastPasswordUnlock() == now, c.recorded) << c.name;
  }
}

TEST_F(GateTest, ReturnWhileAnUnlockRunsStartsNoSecondOne) {
  QCoro::waitFor(mock_->lock());
  int cancels = 0;
  bool built = false;
  // The last argument makes the content that the gate hides, so built turning true shows that the
  // gate let the user through.
  AutoFillGateWidget widget(
      vault_, false, "Fill your password with Nimbrale", [&] { ++cancels; }, services_,
      [&] {
        built = true;
        return std::make_unique<QWidget>();
      });
  widget.show();
  ASSERT_TRUE(test::eventually([&] { return widget.gate().state().phase == Phase::locked; }));
  auto* field = widget.findChild<QLineEdit*>("masterPassword");
  ASSERT_NE(field, nullptr);
  // Held before the first Return, so that unlock cannot finish until the test releases it and the
  // later presses surely fall while it runs.
  vault_->hold("unlock");
  QTest::keyClicks(field, QString::fromStdString(
                              nb_kit_memory::MockVaultSettings::demonstration().demoPassword));
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(test::eventually([&] { return vault_->waiting("unlock") == 1u; }));
  EXPECT_TRUE(widget.gate().state().busy);
  QTest::keyClick(field, Qt::Key_Return);
  QTest::keyClick(field, Qt::Key_Return);
  // Counted before the release. The two further presses must have been dropped, not queued, so
  // there is still one call.
  EXPECT_EQ(vault_->count("unlock"), 1);
  vault_->release("unlock");
  ASSERT_TRUE(test::eventually([&] { return built; }));
  EXPECT_EQ(widget.gate().state().phase, Phase::unlocked);
  EXPECT_EQ(cancels, 0);
}

TEST_F(GateTest, SystemAuthenticationThatUnlocksAtOnceMakesNoPasswordForm) {
  // Both steps go to the mock and in this order: biometric unlock is enabled while the vault is
  // open, then the vault is locked.
  QCoro::waitFor(mock_->enableBiometricUnlock()).value();
  QCoro::waitFor(mock_->lock());
  bool built = false;
  AutoFillGateWidget widget(vault_, false, "reason", {}, services_, [&] {
    built = true;
    return std::make_unique<QWidget>();
  });
  widget.show();
  ASSERT_TRUE(test::eventually([&] { return built; }));
  EXPECT_EQ(widget.gate().state().phase, Phase::unlocked);
  // Looked for after the content was made: neither the password field nor a panel may be there
  // once the gate has passed.
  EXPECT_EQ(widget.findChild<QLineEdit*>("masterPassword"), nullptr);
  EXPECT_EQ(widget.findChild<QWidget*>("emptyState"), nullptr);
}

// Covers the three phases in which the gate can stop: checking, locked and without an account. The
// cases share one fixture, so what one leaves behind reaches the next. The third runs on the vault
// the second locked, which does not matter, as the missing account is what decides its phase.
TEST_F(GateTest, CancelEndsTheGateInEveryPhase) {
  const struct {
    const char* name;
    std::function<void(GateTest&)> arrange;
    std::function<bool(GateTest&, AutoFillGateWidget&)> reached;
  } cases[] = {
      {"checking", [](GateTest& t) { t.vault_->hold("hasAccount"); },
       [](GateTest& t, AutoFillGateWidget&) { return t.vault_->waiting("hasAccount") == 1; }},
      {"locked", [](GateTest& t) { QCoro::waitFor(t.mock_->lock()); },
       [](GateTest&, AutoFillGateWidget& w) { return w.gate().state().phase == Phase::locked; }},
      {"no account", [](GateTest& t) { t.vault_->answerNext("hasAccount", false); },
       [](GateTest&, AutoFillGateWidget& w) { return w.gate().state().phase == Phase::noAccount; }},
  };
  for (const auto& c : cases) {
    c.arrange(*this);
    int cancels = 0;
    AutoFillGateWidget widget(
        vault_, false, "reason", [&] { ++cancels; }, services_,
        [] { return std::make_unique<QWidget>(); });
    widget.show();
    // The first case cannot wait for a change of phase, because its check is held. It waits until
    // the call has arrived at the vault instead.
    ASSERT_TRUE(test::eventually([&] { return c.reached(*this, widget); })) << c.name;
    auto* cancel = widget.findChild<QWidget*>("cancel");
    ASSERT_NE(cancel, nullptr) << c.name;
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(cancels, 1) << c.name;
    // Lets go of the call that the first case held, so that the checks of the later widgets can
    // get through.
    vault_->release("hasAccount");
  }
}

}  // namespace
}  // namespace nb_autofill
