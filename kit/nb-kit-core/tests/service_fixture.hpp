// What the tests of the core-backed service share: a real SQLite vault in a private directory,
// a recording key store and, for the network operations, the loopback test sync server with a
// software P-256 device key.
#pragma once

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <memory>

#include "nb_ffi/exported.hpp"
#include "nb_kit_core/core_vault_service.hpp"
#include "nb_kit_test/recording_key_store.hpp"
#include "nb_kit_test/test_device_key.hpp"
#include "nb_test/temp_dir.hpp"
#include "sync_server.hpp"

namespace nb_kit_core::test {

namespace ex = nb_ffi::exported;
using nb_kit::VaultError;
using nb_kit_test::RecordingKeyStore;
using nb_kit_test::TestDeviceKey;
using K = VaultError::Kind;

inline constexpr const char* kPassword = "correct horse battery";

// Runs the task to its end on this thread's event loop.
template <class T>
T wait(Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

inline std::string failure(const auto& result) {
  return result ? std::string("ok") : result.error().errorDescription();
}

class CoreServiceTest : public testing::Test {
 protected:
  ex::Core openCore() {
    auto opened = ex::open(path.string());
    if (!opened || !*opened) throw std::runtime_error("cannot open the test vault");
    return std::move(**opened);
  }
  std::unique_ptr<CoreVaultService> makeService(bool readOnly = false,
                                                std::shared_ptr<RecordingKeyStore> store = {}) {
    return std::make_unique<CoreVaultService>(core, store ? store : keys, readOnly);
  }
  // A new account, unlocked; its Secret Key.
  std::string createAccount() {
    auto key = wait(service->createAccount(SecretString(kPassword)));
    if (!key) throw std::runtime_error(key.error().errorDescription());
    return std::string(key->view());
  }

  nb_test::TempDir dir;
  std::filesystem::path path = dir / "vault.sqlite";
  ex::Core core = openCore();
  std::shared_ptr<RecordingKeyStore> keys = std::make_shared<RecordingKeyStore>();
  std::unique_ptr<CoreVaultService> service = makeService();
};

class CoreServiceNetworkTest : public CoreServiceTest {
 protected:
  // An account registered on the server, with a first sync: it has its primary vault.
  void signUp() {
    secretKey = createAccount();
    ASSERT_EQ(failure(wait(service->configureServer(server.base_url(), {}))), "ok");
    ASSERT_EQ(
        failure(wait(service->setDeviceKey(deviceKey, "Laptop", nb_kit::DevicePlatform::linux))),
        "ok");
    ASSERT_EQ(failure(wait(service->registerAccount(SecretString(server.setup_token())))), "ok");
    ASSERT_EQ(failure(wait(service->syncNow())), "ok");
    server.clear_requests();
  }

  nb_test::SyncServer server;
  std::shared_ptr<TestDeviceKey> deviceKey = std::make_shared<TestDeviceKey>();
  std::string secretKey;
};

}  // namespace nb_kit_core::test
