#include "nb_sync/sync_error.hpp"

#include <gtest/gtest.h>

namespace nb_sync {
namespace {

TEST(SyncError, DisplayTextOfEveryCaseInOrder) {
  const auto vault = nb_base::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e").value();
  const std::vector<std::pair<SyncError, std::string>> cases = {
      {SyncError::Network{"connection refused"}, "network: connection refused"},
      {SyncError::PinMismatch{}, "server certificate does not match the pinned keys"},
      {SyncError::Config{"server URL must use https"}, "configuration: server URL must use https"},
      {SyncError::Server{500, "internal", "boom"}, "server returned 500 internal: boom"},
      {SyncError::Protocol{"/v1/vaults: eof"}, "unexpected server response: /v1/vaults: eof"},
      {SyncError::IntegrityAlarm{vault, "item 1: live record without ciphertext"},
       "integrity alarm on vault 0f8fad5b-d9cb-469f-a165-70867728950e: item 1: live record "
       "without ciphertext"},
      {SyncError::NotLoggedIn{}, "not logged in"},
      {SyncError::BadCredentials{}, "wrong master password or Secret Key"},
      {SyncError::DeviceRevoked{}, "this device was removed from the account"},
      {SyncError::Auth{"bad envelope"}, "authentication failed: bad envelope"},
      {SyncError::DeviceSigner{"locked"}, "device signer: locked"},
      {SyncError::Store{"storage I/O: disk full"}, "local storage: storage I/O: disk full"},
      {SyncError::Crypto{"encryption failed"}, "crypto: encryption failed"},
      {SyncError::NotFound{}, "not found"},
      {SyncError::RevisionConflict{}, "revision conflict"},
      {SyncError::VersionConflict{}, "version conflict"},
  };
  ASSERT_EQ(cases.size(), std::variant_size_v<SyncError::Case>);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].first.index(), i);
    EXPECT_EQ(cases[i].first.to_string(), cases[i].second);
  }
}

TEST(SyncError, EqualityLooksAtEveryField) {
  EXPECT_EQ(SyncError(SyncError::Server{500, "a", "b"}),
            SyncError(SyncError::Server{500, "a", "b"}));
  // Same display text, different fields.
  EXPECT_NE(SyncError(SyncError::Server{500, "a: b", "c"}),
            SyncError(SyncError::Server{500, "a", "b: c"}));
  EXPECT_NE(SyncError(SyncError::Network{"x"}), SyncError(SyncError::Config{"x"}));
}

TEST(SyncError, FromStoreError) {
  EXPECT_EQ(SyncError(nb_store::StoreError::io("disk full")).to_string(),
            "local storage: storage I/O: disk full");
  EXPECT_EQ(SyncError(nb_store::StoreError::not_found()), SyncError(SyncError::Store{"not found"}));
}

}  // namespace
}  // namespace nb_sync
