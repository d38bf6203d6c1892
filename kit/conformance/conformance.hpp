// One suite of VaultService behaviour that every implementation must show, written over the
// interface alone. A test program instantiates it for its implementation:
//
//   using nb_kit_conformance::VaultServiceConformance;
//   INSTANTIATE_TEST_SUITE_P(Memory, VaultServiceConformance,
//                            testing::Values(nb_kit_conformance::Target{"memory", makeWorld, {}}),
//                            nb_kit_conformance::targetName);
//
// Where the implementations are specified apart (URL matching, one-time codes, pins, code and
// import formats, the texts of invalid input), the Target declares what its side gives.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "nb_kit/local_key_store.hpp"
#include "nb_kit/vault_service.hpp"

namespace nb_kit_conformance {

// Runs the event loop until the task is done; its result.
template <class T>
T wait(QCoro::Task<T>&& task) {
  return QCoro::waitFor(std::move(task));
}
template <class T>
T wait(QCoro::Task<T>& task) {
  return QCoro::waitFor(task);
}

// A request the test holds inside the server: the operation waits there until release().
class Hold {
 public:
  virtual ~Hold() = default;
  // Done once the request has arrived and waits.
  virtual QCoro::Task<> reached() = 0;
  virtual void release() = 0;
};

// A sync server with the services of two devices on it, both without an account, without a
// server configured and without a device key.
class World {
 public:
  virtual ~World() = default;
  virtual nb_kit::VaultService& first() = 0;
  virtual nb_kit::VaultService& second() = 0;
  // The local unlock key store of the first device.
  virtual nb_kit::InMemoryLocalKeyStore& firstKeys() = 0;
  // The URL of the server, and the token its first registration must present.
  virtual std::string serverURL() = 0;
  virtual std::string setupToken() = 0;
  // A new device key, for setDeviceKey.
  virtual std::shared_ptr<nb_kit::DeviceKey> newDeviceKey() = 0;
  // Holds the first server request of the next syncNow; of the next joinPoll.
  virtual std::unique_ptr<Hold> holdNextSync() = 0;
  virtual std::unique_ptr<Hold> holdNextJoinPoll() = 0;
};

// What a side gives where the two are specified apart.
struct Expectations {
  // The message of invalid for a master password of 9 characters.
  std::string shortPasswordMessage = "master password must be at least 10 characters";
  // A page on a subdomain of an item's host matches the item.
  bool subdomainMatches = false;
  // totp of a secret that is neither base32 nor an otpauth URI fails.
  bool totpRefusesBadSecret = false;
  // spkiPin of bytes that are no certificate fails.
  bool spkiPinRefusesNonCertificate = false;
  // isBiometricUnlockEnabled removes a key the vault has no record for.
  bool staleKeyDropped = false;
  // The message with which a joinPoll cancelled while it waited ends.
  std::string joinCancelledMessage = "join was cancelled";
  // The status with which the server refuses a registration's wrong setup token.
  int wrongSetupTokenStatus = 401;
};

struct Target {
  std::string name;
  std::function<std::unique_ptr<World>()> make;
  Expectations expect;
};

inline std::string targetName(const testing::TestParamInfo<Target>& info) {
  return info.param.name;
}

class VaultServiceConformance : public testing::TestWithParam<Target> {
 protected:
  void SetUp() override { world_ = GetParam().make(); }
  void TearDown() override { world_.reset(); }
  World& world() { return *world_; }
  const Expectations& expect() const { return GetParam().expect; }

 private:
  std::unique_ptr<World> world_;
};

}  // namespace nb_kit_conformance
