#include "nb_autofill/gate.hpp"

#include <gtest/gtest.h>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "eventually.hpp"

#include "nb_autofill/widgets.hpp"
#include "nb_kit/defaults.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_kit_test/controlled_vault.hpp"

namespace nb_autofill {
namespace {

using Phase = AutoFillGate::Phase;
using nb_kit::SecretString;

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

TEST(GateDescription, WhatEachStateShows) {
  using Footer = GateDescription::Footer;
  const struct {
    const char* name;
    AutoFillGate::State state;
    bool unlockEnabled;
    std::optional<std::string> biometric;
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
  EXPECT_FALSE(describe(AutoFillGate::State{}, 14, "x").footer.has_value());
}

class GateTest : public ::testing::Test {
 public:
  GateTest() {
    services_.secretKeys = std::make_shared<nb_kit_platform::InMemorySecretKeyStore>(
        SecretString(nb_kit_memory::MockVaultSettings::demonstration().demoSecretKey));
    services_.recheck =
        std::make_shared<nb_kit::PasswordRecheck>(std::make_shared<nb_kit::MemoryDefaults>());
    services_.recheck->recordPasswordUnlock(services_.now());
    services_.biometryName = "system authentication";
  }
  std::shared_ptr<nb_kit::InMemoryLocalKeyStore> keys_ =
      std::make_shared<nb_kit::InMemoryLocalKeyStore>();
  std::shared_ptr<nb_kit_memory::MockVaultService> mock_ =
      std::make_shared<nb_kit_memory::MockVaultService>(true, keys_, nullptr);
  std::shared_ptr<nb_kit_test::ControlledVault> vault_ =
      std::make_shared<nb_kit_test::ControlledVault>(mock_);
  AutoFillServices services_;
};

TEST_F(GateTest, ReturnWhileAnUnlockRunsStartsNoSecondOne) {
  QCoro::waitFor(mock_->lock());
  int cancels = 0;
  bool built = false;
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
  vault_->hold("unlock");
  QTest::keyClicks(field, QString::fromStdString(
                              nb_kit_memory::MockVaultSettings::demonstration().demoPassword));
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(test::eventually([&] { return vault_->waiting("unlock") == 1u; }));
  EXPECT_TRUE(widget.gate().state().busy);
  QTest::keyClick(field, Qt::Key_Return);
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(vault_->count("unlock"), 1);
  vault_->release("unlock");
  ASSERT_TRUE(test::eventually([&] { return built; }));
  EXPECT_EQ(widget.gate().state().phase, Phase::unlocked);
  EXPECT_EQ(cancels, 0);
}

TEST_F(GateTest, SystemAuthenticationThatUnlocksAtOnceMakesNoPasswordForm) {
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
  EXPECT_EQ(widget.findChild<QLineEdit*>("masterPassword"), nullptr);
  EXPECT_EQ(widget.findChild<QWidget*>("emptyState"), nullptr);
}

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
    ASSERT_TRUE(test::eventually([&] { return c.reached(*this, widget); })) << c.name;
    auto* cancel = widget.findChild<QWidget*>("cancel");
    ASSERT_NE(cancel, nullptr) << c.name;
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(cancels, 1) << c.name;
    vault_->release("hasAccount");
  }
}

}  // namespace
}  // namespace nb_autofill
