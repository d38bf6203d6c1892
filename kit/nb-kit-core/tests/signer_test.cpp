// The core's device signer over a device key: failures in the core's words, and a reset while
// other threads sign or reset.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "nb_kit_core/core_device_signer.hpp"
#include "nb_kit_test/signature_check.hpp"
#include "nb_kit_test/test_device_key.hpp"

namespace nb_kit_core {
namespace {

using nb_kit_test::TestDeviceKey;
using nb_kit_test::verifies;

// A one-shot signal between threads.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

const std::uint8_t kMessage[] = {'h', 'e', 'l', 'l', 'o'};

TEST(CoreDeviceSigner, AnswersForItsKey) {
  auto key = std::make_shared<TestDeviceKey>();
  CoreDeviceSigner signer(key);
  EXPECT_EQ(signer.device_id(), key->deviceID());
  EXPECT_EQ(signer.public_key(), key->publicKey());
  const auto signature = signer.sign(kMessage);
  ASSERT_TRUE(signature);
  EXPECT_TRUE(verifies(key->publicKey(), kMessage, *signature));

  ASSERT_TRUE(signer.reset());
  EXPECT_NE(signer.device_id(), key->deviceID());
  EXPECT_EQ(key->lineage().replacements, 1);
  ASSERT_TRUE(signer.reset());  // one after the other: a key each
  EXPECT_EQ(key->lineage().replacements, 2);
}

TEST(CoreDeviceSigner, FailuresInTheCoresWords) {
  auto key = std::make_shared<TestDeviceKey>();
  CoreDeviceSigner signer(key);
  key->lineage().failSign = true;
  EXPECT_EQ(signer.sign(kMessage).error(),
            nb_ffi::CoreError::internal("device key: DeviceKeyError"));
  key->lineage().failReplacement = true;
  EXPECT_EQ(signer.reset().error(),
            nb_ffi::CoreError::internal("device key reset: DeviceKeyError"));
  EXPECT_EQ(signer.device_id(), key->deviceID());  // the old key stays
}

TEST(CoreDeviceSigner, SignDuringResetUsesTheOldKey) {
  auto old = std::make_shared<TestDeviceKey>();
  CoreDeviceSigner signer(old);
  Gate replacing;
  Gate release;
  old->lineage().onReplacement = [&] {
    replacing.open();
    release.wait();
  };
  std::thread resetter([&] { EXPECT_TRUE(signer.reset()); });
  replacing.wait();
  const auto signature = signer.sign(kMessage);
  EXPECT_EQ(signer.device_id(), old->deviceID());
  release.open();
  resetter.join();
  ASSERT_TRUE(signature);
  EXPECT_TRUE(verifies(old->publicKey(), kMessage, *signature));
  EXPECT_NE(signer.device_id(), old->deviceID());
}

// Two device-removed answers at once both reset the identity: one new key serves both, so that
// the identity the core installs is the one the signer holds.
TEST(CoreDeviceSigner, OverlappingResetsMakeOneKey) {
  auto key = std::make_shared<TestDeviceKey>();
  CoreDeviceSigner signer(key);
  std::mutex mutex;
  std::condition_variable cv;
  int ids = 0;
  key->lineage().onDeviceID = [&] {
    std::lock_guard lock(mutex);
    ++ids;
    cv.notify_all();
  };
  // The first reset reads the id twice before it replaces the key; it waits there until the
  // second reset has begun (its first read).
  key->lineage().onReplacement = [&] {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return ids >= 3; });
  };
  std::thread first([&] { EXPECT_TRUE(signer.reset()); });
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return ids >= 2; });
  }
  std::thread second([&] { EXPECT_TRUE(signer.reset()); });
  first.join();
  second.join();
  EXPECT_EQ(key->lineage().replacements, 1);
  EXPECT_NE(signer.device_id(), key->deviceID());
}

}  // namespace
}  // namespace nb_kit_core
