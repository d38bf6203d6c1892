// What the tests of the core's network operations share: the loopback test sync server, a device
// signer with a real P-256 key that the server verifies, and a core with the prepared account
// registered on the server (no key derivation: the prepared account unlocks by its local key).
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "core_fixture.hpp"
#include "nb_ffi/exported.hpp"
#include "operations.hpp"
#include "sync_server.hpp"
#include "test_signer.hpp"

namespace nb_ffi::test {

namespace iface = nb_ffi::exported;
using json = nlohmann::ordered_json;

// The application's signer over the test server's software key; reset makes a new key and id.
class ServerSigner : public DeviceSigner {
 public:
  std::string device_id() override { return key()->device_id().to_string(); }
  std::vector<std::uint8_t> public_key() override { return key()->public_key(); }
  std::expected<std::vector<std::uint8_t>, CoreError> sign(
      std::span<const std::uint8_t> message) override {
    auto signature = key()->sign(message);
    if (!signature) return std::unexpected(CoreError::internal(signature.error().to_string()));
    return std::move(*signature);
  }
  std::expected<void, CoreError> reset() override {
    auto fresh = std::make_shared<nb_test::TestDeviceSigner>();
    std::lock_guard lock(mutex_);
    key_ = std::move(fresh);
    return {};
  }
  Uuid id() { return key()->device_id(); }

 private:
  std::shared_ptr<nb_test::TestDeviceSigner> key() {
    std::lock_guard lock(mutex_);
    return key_;
  }
  std::mutex mutex_;
  std::shared_ptr<nb_test::TestDeviceSigner> key_ = std::make_shared<nb_test::TestDeviceSigner>();
};

// Waits for a future's outcome; an internal fault fails the test.
template <class T>
CoreResult<T> wait(CoreFuture<T> future) {
  auto outcome = future.get();
  if (!outcome) {
    ADD_FAILURE() << "unexpected error: " << outcome.error().message;
    return std::unexpected(CoreError::internal(outcome.error().message));
  }
  return std::move(*outcome);
}

// The display text of the error a call ended with, or "ok".
template <class T>
std::string fails(const CoreResult<T>& result) {
  return result ? "ok" : result.error().to_string();
}

// The requests as "METHOD target" lines, signed ones marked "(signed)".
inline std::vector<std::string> lines(const std::vector<nb_test::RecordedRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests)
    out.push_back(r.method + " " + r.target + (r.has("signature") ? " (signed)" : ""));
  return out;
}

inline ItemDto titled(std::string title) {
  ItemDto item;
  item.title = std::move(title);
  return item;
}

// Another device: its own memory vault and signer, pointed at the server.
struct Device {
  explicit Device(nb_test::SyncServer& server, bool configured = true,
                  std::shared_ptr<nb_base::Environment> environment = {})
      : core(CoreImpl::new_in_memory(std::move(environment))) {
    if (configured) ok(core->configure_server(server.base_url(), {}));
    ok(core->set_device_signer(signer, "Joiner", PlatformDto::ios));
  }
  std::shared_ptr<CoreImpl> core;
  std::shared_ptr<ServerSigner> signer = std::make_shared<ServerSigner>();
};

// A core on a memory vault with a device signer, configured for a fresh test server.
class NetworkTest : public testing::Test {
 protected:
  void SetUp() override {
    core = CoreImpl::new_in_memory();
    ok(core->configure_server(server.base_url(), {}));
    ok(core->set_device_signer(signer, "Test laptop", PlatformDto::linux));
  }

  // The prepared account in the core's vault, unlocked, and registered on the server under
  // kEmail with a session.
  void sign_up(const AccountRecord& record = PreparedAccount::get().record) {
    prepared.seed(vault, record);
    core = prepared.unlocked(vault);
    ok(core->configure_server(server.base_url(), {}));
    ok(core->set_device_signer(signer, "Test laptop", PlatformDto::linux));
    ok(wait(iface::register_account(core, secret(server.setup_token()), kEmail)));
    server.clear_requests();
  }

  // A new session for the registered account, without deriving keys (a test's shortcut).
  void sign_in_again() {
    const auto snapshot = ok(core->unlocked_snapshot());
    auto client = ok(core->api());
    const SecretBytes secret(snapshot.login_secret->begin(), snapshot.login_secret->end());
    ASSERT_FALSE(ok(wait(CoreFuture<bool>(ops::establish_session(
        core, client, secret, snapshot.account.account_id, std::nullopt, std::nullopt)))));
  }

  // The account as GET /v1/account answers it.
  json account_reply() const {
    json stored = json::parse(write_account(prepared.record));
    return {{"account_id", stored["account_id"]},
            {"kdf", stored["kdf"]},
            {"enc_pk", stored["enc_pk"]},
            {"sig_pk", stored["sig_pk"]},
            {"wrapped_keyset", stored["wrapped_keyset"]},
            {"email", kEmail},
            {"is_admin", true}};
  }

  std::vector<std::string> sent() const { return lines(server.requests()); }

  static constexpr const char* kEmail = "me@example.org";
  nb_test::SyncServer server;
  Vault vault{Backing::memory};
  const PreparedAccount& prepared = PreparedAccount::get();
  std::shared_ptr<ServerSigner> signer = std::make_shared<ServerSigner>();
  std::shared_ptr<CoreImpl> core;
};

}  // namespace nb_ffi::test
