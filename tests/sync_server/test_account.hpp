// An account registered on the test sync server with a real keyset, and clients of its devices,
// each logged in and approved.
#pragma once

#include <memory>

#include "nb_base/secret.hpp"
#include "nb_base/uuid.hpp"
#include "nb_crypto/keys.hpp"
#include "nb_sync/api_client.hpp"
#include "sync_server.hpp"
#include "test_signer.hpp"

namespace nb_test {

struct TestDevice {
  std::shared_ptr<TestDeviceSigner> signer;
  std::shared_ptr<nb_sync::client::ApiClient> client;
};

class TestAccount {
 public:
  // Registers the account by OPAQUE; throws when the server refuses.
  explicit TestAccount(SyncServer& server);

  const nb_base::Uuid& id() const { return id_; }
  // The unlocked keyset: the server holds its public keys.
  const std::shared_ptr<const nb_crypto::AccountKeyset>& keyset() const { return keyset_; }

  // The registering device on the first call, then a new device enrolled with a ticket; each
  // logged in. Throws when the server refuses.
  TestDevice device();

 private:
  SyncServer& server_;
  nb_base::Uuid id_ = nb_base::Uuid::v4();
  std::shared_ptr<const nb_crypto::AccountKeyset> keyset_;
  nb_base::SecretBytes password_ = nb_base::SecretBytes(32, 0x5a);  // the OPAQUE password input
  TestDevice first_;
  bool first_taken_ = false;
};

}  // namespace nb_test
