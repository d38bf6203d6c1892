// The model's watch on the system over real D-Bus: a stand-in logind on a private bus in place of
// the system bus, the screen saver's news on another in place of the session bus, and the
// owner's authentication asked of a stand-in polkit authority.
#include <gtest/gtest.h>

#include <QTimer>

#include "nb_app_test/model_test.hpp"
#include "nb_test/login_manager.hpp"
#include "nb_test/polkit_authority.hpp"
#include "nb_test/private_bus.hpp"

namespace nb_app::test {
namespace {

class Monitors : public ModelTest {
 protected:
  AppModel& unlocked(bool lockOnBackground) {
    mock = std::make_shared<nb_kit_memory::MockVaultService>(true, localKeys, server);
    vault = std::make_shared<nb_kit_test::ControlledVault>(mock);
    defaults->inner.set(AppModel::kLockOnBackgroundKey, lockOnBackground);
    auto e = environment();
    e.systemBus = system.connect(systemName);
    e.sessionBus = session.connect(sessionName);
    auto& m = start(std::move(e));
    EXPECT_TRUE(waitFor([&] { return login.sessionQuestions() == 1; }));
    return m;
  }
  void relock(AppModel& m) {
    run(m.unlock(nb_kit::SecretString(kPassword), nb_kit::SecretString(kSecretKey)));
    ASSERT_FALSE(m.isLocked());
  }

  void TearDown() override {
    model.reset();
    QDBusConnection::disconnectFromBus(systemName);
    QDBusConnection::disconnectFromBus(sessionName);
    QDBusConnection::disconnectFromBus(sessionName + "-screen");
  }

  nb_test::PrivateBus system;
  nb_test::PrivateBus session;
  // Names of their own: QtDBus keeps a connection by name for the whole process.
  inline static int fixtures = 0;
  const int number = ++fixtures;
  const QString systemName = QString("model-system-%1").arg(number);
  const QString sessionName = QString("model-session-%1").arg(number);
  nb_test::LoginManager login{system.address()};
};

TEST_F(Monitors, SleepASwitchedSessionAndTheScreenSaverLockWithLockOnBackground) {
  auto& m = unlocked(true);
  login.prepareForSleep(false);
  login.prepareForSleep(true);
  EXPECT_TRUE(waitFor([&] { return m.isLocked(); }));
  EXPECT_FALSE(m.biometricPromptShown());

  relock(m);
  login.sessionActive(true);
  login.sessionActive(false);
  EXPECT_TRUE(waitFor([&] { return m.isLocked(); }));

  relock(m);
  const auto screen = session.connect(sessionName + "-screen");
  nb_test::screenSaverActiveChanged(screen, false);
  nb_test::screenSaverActiveChanged(screen, true);
  EXPECT_TRUE(waitFor([&] { return m.isLocked(); }));
}

TEST_F(Monitors, WithoutLockOnBackgroundTheyLockNothing) {
  // A mark sent after the signals by the same senders arrives after them: once both marks are
  // in, the signals were handled. (A timer that the mark starts: a slot every QObject has.)
  QTimer systemMark, sessionMark;
  for (auto* t : {&systemMark, &sessionMark})
    t->setInterval(std::chrono::hours(1));
  const auto watch = [](QDBusConnection bus, QTimer& timer) {
    EXPECT_TRUE(
        bus.connect(QString(), QString(), "org.nimbrale.Test", "Mark", &timer, SLOT(start())));
    // A round trip: the bus has the match rule before anything is sent.
    bus.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetId"));
  };
  watch(system.connect(systemName), systemMark);
  watch(session.connect(sessionName), sessionMark);
  auto& m = unlocked(false);
  const auto screen = session.connect(sessionName + "-screen");
  login.prepareForSleep(true);
  login.sessionActive(false);
  nb_test::screenSaverActiveChanged(screen, true);
  const auto mark = QDBusMessage::createSignal("/test", "org.nimbrale.Test", "Mark");
  login.send(mark);
  screen.send(mark);
  ASSERT_TRUE(waitFor([&] { return systemMark.isActive() && sessionMark.isActive(); }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(m.isLocked());
}

TEST(OwnerAuthentication, AsksTheAuthorityEveryTime) {
  nb_test::PrivateBus bus;
  nb_test::PolkitAuthority authority(bus.address(), {"org.nimbrale.authenticate"});
  nb_kit_platform::PolkitAuthentication polkit(bus.connect("model-polkit"));
  EXPECT_TRUE(QCoro::waitFor(AppModel::authenticate("sign in to a.example.com", polkit)));
  EXPECT_TRUE(QCoro::waitFor(AppModel::authenticate("sign in to a.example.com", polkit)));
  authority.answer(nb_test::PolkitAuthority::Answer::no);
  EXPECT_FALSE(QCoro::waitFor(AppModel::authenticate("save a passkey for b.example.com", polkit)));
  authority.answer(nb_test::PolkitAuthority::Answer::dismissed);
  EXPECT_FALSE(QCoro::waitFor(AppModel::authenticate("x", polkit)));
  const auto asked = authority.questions();
  ASSERT_GE(asked.size(), 4u);
  EXPECT_EQ(asked.back().action, "org.nimbrale.authenticate");

  nb_test::PrivateBus empty;
  nb_kit_platform::PolkitAuthentication none(empty.connect("model-no-polkit"));
  EXPECT_FALSE(QCoro::waitFor(AppModel::authenticate("x", none)));
}

}  // namespace
}  // namespace nb_app::test
