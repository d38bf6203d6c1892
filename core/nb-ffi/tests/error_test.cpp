// The core's error cases, their numbers and texts, and every conversion into them.
#include <gtest/gtest.h>

#include "nb_base/json.hpp"
#include "nb_base/uuid.hpp"
#include "nb_crypto/error.hpp"
#include "nb_ffi/error.hpp"
#include "nb_import/import.hpp"
#include "nb_model/passkey.hpp"
#include "nb_store/store.hpp"
#include "nb_sync/sync_error.hpp"

namespace nb_ffi {
namespace {

using nb_sync::SyncError;

// Numbers and texts are written out, not derived, so that moving a case or rewording a message
// fails here. The details are put into the text as they come: 409 with "c: m" gives "server error
// 409: c: m".
TEST(CoreErrorTest, CasesAreNumberedFromOneWithTheirTexts) {
  const struct {
    CoreError error;
    std::size_t number;
    std::string text;
  } cases[] = {
      {CoreError::Locked{}, 1, "vault is locked"},
      {CoreError::NoAccount{}, 2, "no account on this device"},
      {CoreError::BadCredentials{}, 3, "wrong master password or Secret Key"},
      {CoreError::Invalid{"x"}, 4, "invalid input: x"},
      {CoreError::NotFound{}, 5, "not found"},
      {CoreError::Internal{"y"}, 6, "internal error: y"},
      {CoreError::NotConfigured{}, 7, "sync server is not configured"},
      {CoreError::NotAuthenticated{}, 8, "not logged in to the sync server"},
      {CoreError::PendingApproval{}, 9, "device approval pending"},
      {CoreError::DeviceRevoked{}, 10, "this device was removed from your account"},
      {CoreError::Network{"down"}, 11, "network error: down"},
      {CoreError::PinMismatch{}, 12, "server certificate does not match the pinned keys"},
      {CoreError::Server{409, "c: m"}, 13, "server error 409: c: m"},
      {CoreError::IntegrityAlarm{"v", "r"}, 14, "integrity alarm on vault v: r"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.number(), c.number);
    EXPECT_EQ(c.error.to_string(), c.text);
  }
}

TEST(CoreErrorTest, FromCryptoError) {
  using nb_crypto::CryptoError;
  // A failed decryption is reported as wrong credentials, because a wrong password or Secret Key
  // shows itself in just that way.
  EXPECT_EQ(CoreError::from(CryptoError::Decrypt), CoreError(CoreError::BadCredentials{}));
  EXPECT_EQ(CoreError::from(CryptoError::InvalidSecretKey), CoreError::invalid("Secret Key"));
  // The remaining cases are nothing the user can put right by typing something else, so they
  // become internal errors that keep the crypto message.
  for (auto e : {CryptoError::WeakKdfParams, CryptoError::Kdf, CryptoError::Encrypt,
                 CryptoError::Unsupported, CryptoError::Malformed}) {
    EXPECT_EQ(CoreError::from(e), CoreError::internal(std::string(nb_crypto::message(e))));
  }
}

TEST(CoreErrorTest, FromPasskeyError) {
  using nb_model::PasskeyError;
  // A passkey of another relying party gets the same answer as one that does not exist.
  EXPECT_EQ(CoreError::from(PasskeyError::RpMismatch), CoreError(CoreError::NotFound{}));
  // The split follows who is at fault: corrupt stored data is internal, while the three cases
  // below blame an argument of the caller and are invalid input.
  EXPECT_EQ(CoreError::from(PasskeyError::CorruptKey),
            CoreError::internal("stored passkey key is corrupt"));
  EXPECT_EQ(CoreError::from(PasskeyError::InvalidRpId),
            CoreError::invalid("invalid relying party id"));
  EXPECT_EQ(CoreError::from(PasskeyError::InvalidUserHandle),
            CoreError::invalid("user handle must be 1 to 64 bytes"));
  EXPECT_EQ(CoreError::from(PasskeyError::InvalidClientDataHash),
            CoreError::invalid("client data hash must be 32 bytes"));
}

TEST(CoreErrorTest, FromSyncError) {
  // Written in upper case on purpose. The expected alarm holds the lower-case form, so the
  // conversion prints the parsed id and does not keep the source text.
  const auto vault = nb_base::Uuid::parse("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0").value();
  // Cases with a counterpart of their own. Most keep their details unchanged; a server error joins
  // code and message, so "C" and "M" become "C: M", and a configuration error becomes invalid
  // input.
  const struct {
    SyncError from;
    CoreError to;
  } cases[] = {
      {SyncError::Network{"m"}, CoreError::Network{"m"}},
      {SyncError::PinMismatch{}, CoreError::PinMismatch{}},
      {SyncError::Config{"m"}, CoreError::Invalid{"m"}},
      {SyncError::Server{409, "C", "M"}, CoreError::Server{409, "C: M"}},
      {SyncError::IntegrityAlarm{vault, "why"},
       CoreError::IntegrityAlarm{"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0", "why"}},
      {SyncError::NotLoggedIn{}, CoreError::NotAuthenticated{}},
      {SyncError::BadCredentials{}, CoreError::BadCredentials{}},
      {SyncError::DeviceRevoked{}, CoreError::DeviceRevoked{}},
      {SyncError::NotFound{}, CoreError::NotFound{}},
  };
  // The source error is printed on a mismatch, since the loop gives no other hint of the row that
  // failed.
  for (const auto& c : cases)
    EXPECT_EQ(CoreError::from(c.from), c.to) << c.from.to_string();

  // Sync errors without a counterpart. They all become internal errors and keep their whole
  // display text, which is then the only trace of the original case.
  const SyncError internal[] = {
      SyncError::Protocol{"p"},     SyncError::Auth{"a"},   SyncError::DeviceSigner{"d"},
      SyncError::Store{"s"},        SyncError::Crypto{"c"}, SyncError::RevisionConflict{},
      SyncError::VersionConflict{},
  };
  for (const auto& e : internal)
    EXPECT_EQ(CoreError::from(e), CoreError::internal(e.to_string()));
}

TEST(CoreErrorTest, FromStoreAndJsonErrors) {
  EXPECT_EQ(CoreError::from(nb_store::StoreError::not_found()), CoreError(CoreError::NotFound{}));
  // The store's own message, not its display text "storage I/O: ...".
  const CoreError io = CoreError::from(nb_store::StoreError::io("disk full"));
  // Taking the display text here would put a second prefix between "internal error: " and the
  // message.
  EXPECT_EQ(io, CoreError::internal("disk full"));
  EXPECT_EQ(io.to_string(), "internal error: disk full");
  // An object that is opened and never closed, so the parser has to fail and supply a real error
  // to convert.
  const auto bad = nb_base::json::parse("{");
  ASSERT_FALSE(bad.has_value());
  // Unlike the store error, a JSON error is carried over with its full display text.
  EXPECT_EQ(CoreError::from(bad.error()), CoreError::internal(bad.error().to_string()));
}

}  // namespace
}  // namespace nb_ffi
