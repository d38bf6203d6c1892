// Two in-memory devices on one in-memory server, on a manual clock.
#pragma once

#include <gtest/gtest.h>

#include "nb_kit_memory/mock_vault_service.hpp"
#include "test_support.hpp"

namespace nb_kit_memory::test {

// Gives the tests two devices, a and b, that share one server and one manual clock, with helpers
// to build items and turn results into comparable text. A test usually calls registerA, then
// signInB, which needs the account, secret key and approval that a provides. The helpers use
// gtest's ASSERT, which on failure leaves only the helper, so the calling test runs on.
inline nb_kit::SecretString text(std::string_view s) {
  return nb_kit::SecretString(s);
}

inline nb_kit::ItemDetail loginItem(std::string title, std::string url = "") {
  nb_kit::ItemDetail item;
  item.kind = nb_kit::ItemKind::login;
  item.title = std::move(title);
  if (!url.empty()) item.urls = {std::move(url)};
  return item;
}

inline std::vector<std::string> titles(const std::vector<nb_kit::ItemSummary>& items) {
  std::vector<std::string> out;
  for (const auto& item : items)
    out.push_back(item.title);
  // Sorted so that a comparison does not depend on listing order; equal titles are kept.
  std::sort(out.begin(), out.end());
  return out;
}

// The counters of a sync, or its error.
inline std::string report(const nb_kit::Result<nb_kit::SyncReport>& r) {
  if (!r) return describe(r.error());
  std::string out = "pulled " + std::to_string(r->pulled) + " pushed " + std::to_string(r->pushed) +
                    " merged " + std::to_string(r->merged);
  // One restored id "x" after a single pull reads "pulled 1 pushed 0 merged 0 restored x".
  for (const auto& id : r->restoredItemIDs)
    out += " restored " + id;
  return out;
}

class TwoDevices : public testing::Test {
 protected:
  static constexpr std::string_view kPassword = "correct horse battery staple";
  const std::string url = "https://sync.example.test";

  // Must stay declared before the server and the devices: members are initialised in order, and
  // theirs call clock.environment().
  ManualClock clock;
  std::shared_ptr<MockSyncServer> server =
      MockSyncServer::create("setup-token", clock.environment());
  // Held by name so that a test can open another service on a's local keys.
  std::shared_ptr<nb_kit::InMemoryLocalKeyStore> keysA =
      std::make_shared<nb_kit::InMemoryLocalKeyStore>();
  std::shared_ptr<TestDeviceKey> keyA = std::make_shared<TestDeviceKey>();
  std::shared_ptr<TestDeviceKey> keyB = std::make_shared<TestDeviceKey>();
  MockVaultService a{false, keysA, server, MockVaultSettings::demonstration(), clock.environment()};
  MockVaultService b{false, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), server,
                     MockVaultSettings::demonstration(), clock.environment()};
  // Empty until registerA sets it.
  nb_kit::SecretString secretKey;  // of the account

  void configure(MockVaultService& device, std::shared_ptr<nb_kit::DeviceKey> key,
                 std::string name) {
    ASSERT_TRUE(wait(device.configureServer(url, {})));
    ASSERT_TRUE(
        wait(device.setDeviceKey(std::move(key), std::move(name), nb_kit::DevicePlatform::linux)));
  }
  // An account on a, registered on the server.
  void registerA() {
    auto key = wait(a.createAccount(text(kPassword)));
    ASSERT_TRUE(key);
    secretKey = *key;
    configure(a, keyA, "desk");
    // The token has to match the one the server was created with.
    ASSERT_EQ(describe(wait(a.registerAccount(text("setup-token")))), "ok");
  }
  // b signed in to a's account, approved by a.
  void signInB() {
    configure(b, keyB, "laptop");
    // The first login only registers the request; b gets in with the second, after a has approved
    // its device id.
    ASSERT_EQ(wait(b.login(text(kPassword), secretKey, std::nullopt)),
              nb_kit::Result<nb_kit::LoginOutcome>(nb_kit::LoginOutcome::pendingApproval));
    ASSERT_EQ(describe(wait(a.approveDevice(keyB->deviceID()))), "ok");
    ASSERT_EQ(wait(b.login(text(kPassword), secretKey, std::nullopt)),
              nb_kit::Result<nb_kit::LoginOutcome>(nb_kit::LoginOutcome::ok));
  }
  std::string save(MockVaultService& device, nb_kit::ItemDetail item) {
    auto id = wait(device.save(std::move(item)));
    EXPECT_TRUE(id);
    // An empty id stands for a failed save, which is already recorded as a test failure.
    return id ? *id : "";
  }
  // Reads the item afresh and changes only the title, so its other fields are saved as they were.
  // Returns "ok" or the error's text.
  std::string retitle(MockVaultService& device, const std::string& id, std::string title) {
    auto item = wait(device.item(id));
    if (!item) return describe(item.error());
    item->title = std::move(title);
    return describe(wait(device.save(*item)));
  }
};

}  // namespace nb_kit_memory::test
