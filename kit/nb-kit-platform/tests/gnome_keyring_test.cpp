// The keyring stores and the device key against a real gnome-keyring (the ctest entry
// nb_kit_platform.gnome_keyring runs these in a private session with an unlocked keyring).
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include "nb_base/codec.hpp"
#include "nb_kit_platform/device_keys.hpp"
#include "nb_kit_platform/key_stores.hpp"
#include "nb_kit_test/signature_check.hpp"
#include "scripted_authentication.hpp"

namespace nb_kit_platform {
namespace {

// The first and the second process find the same item through this tag.
constexpr const char* kDeviceTag = "org.nimbrale.test.device-key";

// A skip in SetUp keeps the test body from running. keyring_ is initialised before SetUp, so
// Keyring::secretService() is called for skipped tests too.
class OnGnomeKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("NB_TEST_KEYRING")) {
      GTEST_SKIP() << "needs gnome-keyring (the test runs under tests/with_gnome_keyring.sh)";
    }
  }
  std::shared_ptr<Keyring> keyring_ = Keyring::secretService();
};

using KeyStoresOnGnomeKeyring = OnGnomeKeyring;
using DeviceKeyOnGnomeKeyring = OnGnomeKeyring;

TEST_F(KeyStoresOnGnomeKeyring, TheLocalUnlockKeyIsSavedReplacedReadAndDeleted) {
  auto auth = std::make_shared<test::ScriptedAuthentication>();
  LocalUnlockKeyStore store("org.nimbrale.test.luk", "group.org.nimbrale", keyring_, auth);
  // Clears what an earlier run may have left behind. Deleting succeeds when nothing is stored, as
  // the end of this test checks.
  ASSERT_TRUE(store.deleteKey());
  EXPECT_FALSE(store.exists());
  EXPECT_EQ(store.load("Unlock").error(), nb_kit::StoreError(nb_kit::StoreError::Kind::notFound));
  // A missing key is reported before the owner is asked for anything.
  EXPECT_EQ(auth->asked(), 0);

  // The second value is shorter than the first and holds zero bytes, 0xff and a line break, so a
  // store that kept old bytes or treated the key as text would be noticed.
  const std::vector<std::uint8_t> first(32, 0xa5), second = {0, 1, 2, 0xff, '\n', 0};
  ASSERT_TRUE(store.save(first));
  ASSERT_TRUE(store.save(second));
  EXPECT_TRUE(store.exists());
  const auto loaded = store.load("Unlock");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(std::vector<std::uint8_t>(loaded->begin(), loaded->end()), second);
  // The key is still stored here, so the error comes from the prompt alone.
  auth->answer = Authorization::dismissed;
  EXPECT_EQ(store.load("Unlock").error(), nb_kit::StoreError(nb_kit::StoreError::Kind::cancelled));

  ASSERT_TRUE(store.deleteKey());
  EXPECT_FALSE(store.exists());
  EXPECT_TRUE(store.deleteKey());
}

TEST_F(KeyStoresOnGnomeKeyring, TheSecretKeyIsReplacedInOneWrite) {
  SecretKeyStore store("org.nimbrale.test.secret-key", std::nullopt, keyring_);
  store.deleteKey();
  EXPECT_FALSE(store.load());
  ASSERT_TRUE(store.save("N1-AAAAAA-BBBBB"));
  ASSERT_TRUE(store.save("N1-CCCCCC-DDDDD"));
  EXPECT_EQ(store.load().value(), "N1-CCCCCC-DDDDD");
  // Bytes that are not UTF-8 load as nothing.
  const std::uint8_t bad[] = {'N', '1', 0xc3};
  // Written past the store, under the query the store itself uses, to plant bytes that save() is
  // not given here. 0xc3 opens a two-byte UTF-8 sequence whose second byte is absent.
  ASSERT_EQ(keyring_->replace(genericPasswordQuery(store.service, store.account), bad),
            status::success);
  EXPECT_FALSE(store.load());
  store.deleteKey();
  EXPECT_FALSE(store.load());
}

// Run only as the second process of the next test: prints the stored key's id and a signature.
TEST_F(DeviceKeyOnGnomeKeyring, DISABLED_SecondProcess) {
  // If the first process's key were not found, a new one would be created here, and its id would
  // fail the comparison in the next test.
  const auto key = KeychainDeviceKey::loadOrCreate(kDeviceTag, std::nullopt, keyring_);
  ASSERT_TRUE(key);
  const std::vector<std::uint8_t> message = {'h', 'i'};
  // The next test parses this output: a name at the start of a line, one space, then the value.
  std::printf("device-id %s\nsignature %s\n", (*key)->deviceID().c_str(),
              nb_base::hex_encode((*key)->sign(message).value()).c_str());
}

TEST_F(DeviceKeyOnGnomeKeyring, IsFoundAgainByASecondProcess) {
  // Starting without an item makes the next call create the key instead of finding an old one.
  KeychainDeviceKey::deleteKey(kDeviceTag, std::nullopt, *keyring_);
  const auto key = KeychainDeviceKey::loadOrCreate(kDeviceTag, std::nullopt, keyring_);
  ASSERT_TRUE(key);

  QProcess second;
  // Starts this same test program again, limited to the one disabled test, which runs only with
  // the extra flag. The child inherits the environment and so reaches the same keyring session.
  second.start(QCoreApplication::applicationFilePath(),
               {"--gtest_also_run_disabled_tests",
                "--gtest_filter=DeviceKeyOnGnomeKeyring.DISABLED_SecondProcess"});
  ASSERT_TRUE(second.waitForFinished(-1));
  const QString out = QString::fromUtf8(second.readAllStandardOutput());
  ASSERT_EQ(second.exitCode(), 0) << out.toStdString();
  // Picks the value out of the test runner's own output: "device-id abc" gives "abc". A line that
  // is not there gives an empty string, so a child that skipped its test fails the comparison
  // despite exit code 0.
  const auto line = [&](const char* name) {
    for (const QString& l : out.split('\n')) {
      if (l.startsWith(name)) return l.section(' ', 1).toStdString();
    }
    return std::string();
  };
  EXPECT_EQ(line("device-id"), (*key)->deviceID());
  // The second process's signature is checked with the first process's public key, which shows
  // that both hold the same private key.
  EXPECT_TRUE(nb_kit_test::verifies((*key)->publicKey(), std::vector<std::uint8_t>{'h', 'i'},
                                    nb_base::hex_decode(line("signature")).value()));
}

TEST_F(DeviceKeyOnGnomeKeyring, AnUnusableItemIsReplacedByANewKey) {
  KeychainDeviceKey::deleteKey(kDeviceTag, std::nullopt, *keyring_);
  const auto first = KeychainDeviceKey::loadOrCreate(kDeviceTag, std::nullopt, keyring_).value();
  auto data = keyring_->read(keyQuery(kDeviceTag)).value();
  nb_base::SecretBytes broken{'d', 'e', 'v', 'i', 'c', 'e'};
  // Swaps everything before the first line break for the word "device" and keeps the rest, so the
  // item is still found under its tag but its contents no longer load.
  broken.insert(broken.end(), std::find(data.begin(), data.end(), '\n'), data.end());
  ASSERT_EQ(keyring_->replace(keyQuery(kDeviceTag), broken), status::success);

  const auto fresh = KeychainDeviceKey::loadOrCreate(kDeviceTag, std::nullopt, keyring_).value();
  EXPECT_NE(fresh->deviceID(), first->deviceID());
  EXPECT_EQ(fresh->deviceID().size(), 36u);
  EXPECT_NE(fresh->publicKey(), first->publicKey());
  // Loading once more gives the same id, so the new key was stored and not just returned.
  EXPECT_EQ(KeychainDeviceKey::loadOrCreate(kDeviceTag, std::nullopt, keyring_).value()->deviceID(),
            fresh->deviceID());
  const auto next = fresh->replacement().value();
  EXPECT_NE(next->deviceID(), fresh->deviceID());
  // One delete after replacement() must leave nothing under the tag, as the find below confirms.
  EXPECT_EQ(KeychainDeviceKey::deleteKey(kDeviceTag, std::nullopt, *keyring_), status::success);
  EXPECT_EQ(keyring_->find(keyQuery(kDeviceTag)), status::itemNotFound);
}

// Without a login keyring, gnome-keyring asks its prompter for the new keyring's password, and
// here nobody answers (the ctest entry nb_kit_platform.keyring_prompt, under xvfb-run).
TEST(KeyringPromptOnQuit, ACallWaitingOnAPromptEndsAsCancelledWhenTheApplicationQuits) {
  if (!std::getenv("NB_TEST_KEYRING_PROMPT")) {
    GTEST_SKIP() << "needs gnome-keyring without a login keyring (with_gnome_keyring.sh --prompt)";
  }
  const auto keyring = Keyring::secretService();
  const auto query = genericPasswordQuery("org.nimbrale.test.prompt", "account");
  const QString prompter = "org.gnome.keyring.SystemPrompter";
  // The watcher exists before the writer starts, so the prompter cannot appear unnoticed.
  QDBusServiceWatcher watcher(prompter, QDBusConnection::sessionBus(),
                              QDBusServiceWatcher::WatchForRegistration);
  QEventLoop prompted;
  QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &prompted, &QEventLoop::quit);
  // Ends the wait if no prompt comes. The loop stops the same way in both cases, so the bus is
  // asked afterwards which one it was.
  QTimer::singleShot(std::chrono::seconds(20), &prompted, &QEventLoop::quit);

  std::promise<OSStatus> written;
  auto result = written.get_future();
  // The write blocks until the prompt ends, so it runs on its own thread while this one keeps the
  // event loop going.
  std::thread writer([&] {
    written.set_value(keyring->replace(query, std::vector<std::uint8_t>{1, 2, 3}));
  });
  prompted.exec();
  const auto registered = [&] {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(prompter).value();
  };
  // The failing ASSERT below returns from the test, and destroying a thread that is still joinable
  // would terminate the whole program.
  if (!registered()) writer.detach();
  ASSERT_TRUE(registered()) << "gnome-keyring showed no prompt";

  // quit() does nothing before exec() has started, so it is queued to run as the loop's first
  // work.
  QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  QCoreApplication::exec();
  // A timed wait and not a plain join, so that a write that stays stuck fails the test instead of
  // hanging it.
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    writer.detach();
    FAIL() << "the write still waits on the prompt after the application quit";
  }
  writer.join();
  // Not written, and not said to be.
  EXPECT_EQ(result.get(), status::userCanceled);
  // A later call does not wait on the same prompt.
  EXPECT_EQ(keyring->read(query).error(), status::userCanceled);
}

}  // namespace
}  // namespace nb_kit_platform
