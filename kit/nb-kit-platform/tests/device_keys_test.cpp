/*
 * Checks the device's signing key from its signature format up to its life in the keyring. The
 * ECDSASignature test feeds hand-written DER to the converter to raw r and s. The
 * KeychainDeviceKey tests share one in-memory keyring per test, so a second load() sees what the
 * first one stored, and failNext() makes a chosen keyring operation fail. The last test covers the
 * key that lives in memory alone.
 */
#include "nb_kit_platform/device_keys.hpp"

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "nb_base/codec.hpp"
#include "nb_base/uuid.hpp"
#include "nb_kit_test/signature_check.hpp"

namespace nb_kit_platform {
namespace {

using nb_kit::Bytes;
using nb_kit::DeviceKeyError;
using Op = MemoryKeyring::Operation;

// For literals known to be valid hex: value() throws on anything else.
Bytes hex(std::string_view h) {
  return nb_base::hex_decode(h).value();
}

TEST(ECDSASignature, ReadsStrictDer) {
  // With a width of 32, r = 1 and s = 2 are each padded on the left with 31 zero bytes, giving 64
  // bytes.
  Bytes expected(31, 0);
  expected.push_back(1);
  expected.insert(expected.end(), 31, 0);
  expected.push_back(2);
  EXPECT_EQ(ECDSASignature::raw(hex("3006020101020102"), 32).value(), expected);

  // 33 bytes whose first is the sign byte shorten to 32; the long form 0x81 is read.
  const std::string r33 =
      "0221"
      "00" +
      std::string(64, 'f');
  const std::string s1 = "020105";
  const auto body = r33 + s1;
  // The length 0x26 is 38: 2 + 33 bytes for r and 2 + 1 for s.
  const auto withSign = ECDSASignature::raw(hex("30" + std::string("26") + body), 32);
  ASSERT_TRUE(withSign);
  EXPECT_EQ(Bytes(withSign->begin(), withSign->begin() + 32), Bytes(32, 0xff));
  EXPECT_EQ(withSign->back(), 5);
  // The same 38 bytes, with their length written as 81 26. The long form is accepted although the
  // short one would do.
  EXPECT_TRUE(ECDSASignature::raw(hex("3081"
                                      "26" +
                                      body),
                                  32));

  const char* rejected[] = {
      "",                        // nothing
      "30",                      // no length
      "3106020101020102",        // not a SEQUENCE
      "3007020101020102",        // length beyond the input
      "3005020101020102",        // length short of the input
      "300702010102010200",      // a trailing byte after s
      "3003020101",              // no s
      "30050200020102",          // an INTEGER of length 0
      "3006030101020102",        // r is not an INTEGER
      "3006020101030102",        // s is not an INTEGER
      "3080020101020102",        // length byte 0x80
      "3083000006020101020102",  // length byte 0x83
      "30050201010282",          // s's long length without its bytes
  };
  for (const char* d : rejected) {
    EXPECT_EQ(ECDSASignature::raw(hex(d), 32).error(), DeviceKeyError::malformedSignature()) << d;
  }
  // 33 bytes whose first is not zero do not fit.
  const std::string tooBig =
      "0221"
      "01" +
      std::string(64, '0');
  EXPECT_FALSE(ECDSASignature::raw(hex("3026" + tooBig + s1), 32));
}

class KeychainDeviceKeyTest : public ::testing::Test {
 protected:
  // Returns null after recording a failure, so a test must assert the pointer before using it.
  std::shared_ptr<KeychainDeviceKey> load(std::optional<std::string> group = std::nullopt) {
    auto key =
        KeychainDeviceKey::loadOrCreate("org.nimbrale.device-key", std::move(group), keyring_);
    EXPECT_TRUE(key) << (key ? "" : key.error().errorDescription());
    return key ? *key : nullptr;
  }
  std::shared_ptr<MemoryKeyring> keyring_ = std::make_shared<MemoryKeyring>();
};

TEST_F(KeychainDeviceKeyTest, IsCreatedOnceAndFoundAgain) {
  const auto first = load();
  const auto again = load();
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->deviceID(), again->deviceID());
  EXPECT_EQ(first->publicKey(), again->publicKey());
  EXPECT_EQ(first->deviceID().size(), 36u);
  // Parsing and printing the id must give it back unchanged, which shows that it is in the
  // canonical form.
  EXPECT_EQ(nb_base::Uuid::parse(first->deviceID())->to_string(), first->deviceID());
  // An uncompressed P-256 point: the byte 0x04, then 32 bytes each for x and y.
  EXPECT_EQ(first->publicKey().size(), 65u);
  EXPECT_EQ(first->publicKey()[0], 0x04);
  EXPECT_FALSE(first->isHardwareBacked());
  EXPECT_EQ(keyring_->items(), 1u);
}

TEST_F(KeychainDeviceKeyTest, SignaturesVerifyWithThePublicKey) {
  const auto key = load();
  ASSERT_TRUE(key);
  const Bytes message = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
  const auto signature = key->sign(message);
  ASSERT_TRUE(signature);
  ASSERT_EQ(signature->size(), 64u);
  EXPECT_TRUE(nb_kit_test::verifies(key->publicKey(), message, *signature));
  Bytes other = message;
  // One flipped bit must be enough to make the signature invalid.
  other.back() ^= 1;
  EXPECT_FALSE(nb_kit_test::verifies(key->publicKey(), other, *signature));
  // The key found again signs alike.
  EXPECT_TRUE(nb_kit_test::verifies(key->publicKey(), message, load()->sign(message).value()));
}

TEST_F(KeychainDeviceKeyTest, AnItemWhoseDeviceIdIsNotAUuidIsReplaced) {
  const auto first = load();
  ASSERT_TRUE(first);
  auto data = keyring_->read(keyQuery("org.nimbrale.device-key")).value();
  // The device id is the item's text up to the first newline. Swapping just that part leaves the
  // key material intact, so what follows tests the id check and nothing else.
  const auto newline = std::find(data.begin(), data.end(), '\n');
  nb_base::SecretBytes broken{'n', 'o', 't', '-', 'a', '-', 'u', 'u', 'i', 'd'};
  broken.insert(broken.end(), newline, data.end());
  ASSERT_EQ(keyring_->replace(keyQuery("org.nimbrale.device-key"), broken), status::success);
  const auto fresh = load();
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->deviceID(), "not-a-uuid");
  // The intact key is not rescued under a new id: id and key are replaced together. The next load
  // finds the new pair, and the item count stays at one.
  EXPECT_NE(fresh->publicKey(), first->publicKey());
  EXPECT_EQ(load()->deviceID(), fresh->deviceID());
  EXPECT_EQ(keyring_->items(), 1u);
}

TEST_F(KeychainDeviceKeyTest, ReplacementMakesANewKeyWithANewId) {
  const auto first = load();
  ASSERT_TRUE(first);
  const auto next = first->replacement();
  ASSERT_TRUE(next);
  EXPECT_NE((*next)->deviceID(), first->deviceID());
  EXPECT_EQ(load()->deviceID(), (*next)->deviceID());
  // Its item gone already, the key is still replaced.
  ASSERT_EQ(KeychainDeviceKey::deleteKey("org.nimbrale.device-key", std::nullopt, *keyring_),
            status::success);
  // The delete inside replacement() finds no item here, and that must not count as a failure.
  EXPECT_TRUE((*next)->replacement());
  // A delete that fails creates nothing.
  keyring_->failNext(Op::remove, status::authFailed);
  EXPECT_EQ((*next)->replacement().error(), DeviceKeyError::keychain(status::authFailed));
}

// A read error must not be taken for a missing item, or a keyring that is briefly unavailable
// would cost the device its identity.
TEST_F(KeychainDeviceKeyTest, AFailingReadIsReportedAndNothingIsCreated) {
  keyring_->failNext(Op::read, status::notAvailable);
  const auto key =
      KeychainDeviceKey::loadOrCreate("org.nimbrale.device-key", std::nullopt, keyring_);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), DeviceKeyError::keychain(status::notAvailable));
  EXPECT_EQ(key.error().errorDescription(),
            "This device's sync key could not be read from the keyring (-25291).");
  EXPECT_EQ(keyring_->items(), 0u);
}

TEST_F(KeychainDeviceKeyTest, ARefusedGroupIsDroppedWhenTheKeyIsMade) {
  keyring_->refuseAccessGroups(true);
  const auto key = load("org.nimbrale.app");
  ASSERT_TRUE(key);
  EXPECT_EQ(load("org.nimbrale.app")->deviceID(), key->deviceID());
  // Creation that fails even without the group.
  keyring_->refuseAccessGroups(false);
  ASSERT_EQ(KeychainDeviceKey::deleteKey("org.nimbrale.device-key", std::nullopt, *keyring_),
            status::success);
  // Two failures are queued because creation tries twice, first with the access group and then
  // without it. With a single one, the second attempt could still succeed.
  keyring_->failNext(Op::add, status::internalComponent);
  keyring_->failNext(Op::add, status::internalComponent);
  const auto failed =
      KeychainDeviceKey::loadOrCreate("org.nimbrale.device-key", "org.nimbrale.app", keyring_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), DeviceKeyError::Kind::keyCreation);
}

TEST(EphemeralDeviceKey, SignsAndIsReplacedByAnotherInMemory) {
  EphemeralDeviceKey key("1f0c6e2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b");
  EXPECT_EQ(key.deviceID(), "1f0c6e2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b");
  const Bytes message = {1, 2, 3};
  EXPECT_TRUE(nb_kit_test::verifies(key.publicKey(), message, key.sign(message).value()));
  // The replacement is a separate object. The old key stays usable, so both can be compared.
  const auto next = key.replacement().value();
  EXPECT_NE(next->deviceID(), key.deviceID());
  EXPECT_NE(next->publicKey(), key.publicKey());
  EXPECT_TRUE(nb_kit_test::verifies(next->publicKey(), message, next->sign(message).value()));
}

}  // namespace
}  // namespace nb_kit_platform
