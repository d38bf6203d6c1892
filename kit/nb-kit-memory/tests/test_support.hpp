// What the in-memory tests share: a clock that moves only when told, a device key without
// cryptography (the in-memory service reads only its id and public key), and errors as text.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "conformance.hpp"
#include "nb_base/random.hpp"
#include "nb_base/uuid.hpp"
#include "nb_kit/device_key.hpp"
#include "nb_kit/vault_error.hpp"
#include "nb_kit_memory/environment.hpp"

namespace nb_kit_memory::test {

using nb_kit_conformance::wait;

class ManualClock {
 public:
  nb_kit::Date now() const { return *now_; }
  void advance(std::chrono::seconds by) { *now_ += by; }
  // An environment on this clock and the system's random source.
  MockEnvironment environment() const {
    auto env = MockEnvironment::system();
    // Captures the shared pointer, not the date: later advances are seen, and the environment may
    // outlive the clock.
    env.now = [now = now_] { return *now; };
    return env;
  }

 private:
  // A fixed start, midnight UTC on 1 March 2026, gives the same dates on every run.
  std::shared_ptr<nb_kit::Date> now_ =
      std::make_shared<nb_kit::Date>(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1));
};

class TestDeviceKey final : public nb_kit::DeviceKey {
 public:
  TestDeviceKey() : id_(nb_base::Uuid::v4().to_string()), publicKey_(65) {
    nb_base::random_bytes(publicKey_);
    // Set after the random fill, which would overwrite it. 0x04 marks an uncompressed point, 65
    // bytes long, but the rest is random and not a real key pair.
    publicKey_[0] = 0x04;
  }
  std::string deviceID() const override { return id_; }
  nb_kit::Bytes publicKey() const override { return publicKey_; }
  bool isHardwareBacked() const override { return false; }
  std::expected<nb_kit::Bytes, nb_kit::DeviceKeyError> sign(
      std::span<const std::uint8_t>) const override {
    // Signing always fails, so code that comes to need a signature shows up as an error.
    return std::unexpected(nb_kit::DeviceKeyError::signing("a test key does not sign"));
  }
  std::expected<std::shared_ptr<nb_kit::DeviceKey>, nb_kit::DeviceKeyError> replacement()
      const override {
    // A test sets the flag to reach the failure path; otherwise the replacement is a new key with
    // its own id.
    if (failReplacement) return std::unexpected(nb_kit::DeviceKeyError::keychain(-25300));
    return std::make_shared<TestDeviceKey>();
  }
  bool failReplacement = false;

 private:
  std::string id_;
  nb_kit::Bytes publicKey_;
};

// "network", "server(409)", "invalid(pin)", ...: errors in a form a table can hold.
inline std::string describe(const nb_kit::VaultError& error) {
  using Kind = nb_kit::VaultError::Kind;
  // No default case, so that compilers can warn when a new kind is not handled; a value outside
  // the list falls through to "?".
  switch (error.kind()) {
    case Kind::invalid:
      return "invalid(" + error.message() + ")";
    case Kind::integrityAlarm:
      return "integrityAlarm(" + error.vaultID() + ", " + error.reason() + ")";
    case Kind::server:
      return "server(" + std::to_string(error.status()) + ")";
    case Kind::locked:
      return "locked";
    case Kind::noAccount:
      return "noAccount";
    case Kind::badCredentials:
      return "badCredentials";
    case Kind::notFound:
      return "notFound";
    case Kind::biometricsUnavailable:
      return "biometricsUnavailable";
    case Kind::cancelled:
      return "cancelled";
    case Kind::notConfigured:
      return "notConfigured";
    case Kind::notAuthenticated:
      return "notAuthenticated";
    case Kind::pendingApproval:
      return "pendingApproval";
    case Kind::deviceRevoked:
      return "deviceRevoked";
    case Kind::pinMismatch:
      return "pinMismatch";
    case Kind::network:
      return "network";
  }
  return "?";
}
template <class T>
std::string describe(const std::expected<T, nb_kit::VaultError>& result) {
  // The value itself is dropped: a login that is pendingApproval also reads "ok" here, so tests
  // compare login outcomes as whole results.
  return result ? "ok" : describe(result.error());
}

}  // namespace nb_kit_memory::test
