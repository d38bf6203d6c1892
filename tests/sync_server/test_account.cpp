/*
 * Sets up a ready account by driving the real client API against the test server: OPAQUE
 * registration, upload of the public keys and wrapped keyset, then login of the registering
 * device. Later devices get their own signer and client and log in with a ticket the server issues
 * directly. Any refused step becomes an exception, so a test never continues with a half-made
 * account.
 */
#include "test_account.hpp"

#include <stdexcept>

#include "nb_sync/opaque.hpp"
#include "run.hpp"

namespace nb_test {
namespace {

using nb_base::SecretString;

// Unwraps a result or throws with the step's name in front of the error. For a void result there
// is nothing to move out, hence the constexpr branch.
template <class T>
T checked(std::expected<T, nb_sync::SyncError> result, const char* step) {
  if (!result) throw std::runtime_error(std::string(step) + ": " + result.error().to_string());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

nb_proto::DeviceEnroll enroll(const TestDeviceSigner& signer) {
  return {signer.device_id(), "test device", nb_proto::Platform::Linux, signer.public_key()};
}

// Makes the key and client only; the server learns of the device when its enrolment is sent.
TestDevice new_device(SyncServer& server) {
  auto signer = std::make_shared<TestDeviceSigner>();
  auto client = nb_sync::client::ApiClient::create({server.base_url(), {}, {}}, signer);
  return {signer, checked(std::move(client), "client")};
}

}  // namespace

// keyset_ is generated for id_, so id_ must stay declared before it in the class.
TestAccount::TestAccount(SyncServer& server)
    : server_(server),
      keyset_(std::make_shared<const nb_crypto::AccountKeyset>(
          nb_crypto::AccountKeyset::generate(id_))),
      first_(new_device(server)) {
  auto& api = *first_.client;
  auto start = checked(nb_sync::opaque::registration_start(password_), "registration");
  nb_proto::SetupStartRequest begin{SecretString(server.setup_token()),
                                    std::nullopt,
                                    id_,
                                    {start.request.begin(), start.request.end()}};
  auto response = checked(run(api.setup_start(std::move(begin))), "setup start");
  auto upload = checked(std::move(start).finish(password_, response.registration_response),
                        "registration upload");
  const auto& enc = keyset_->encryption().public_bytes();
  const auto& sig = keyset_->signing_public();
  // The wrapping key is dropped at once, so the copy on the server cannot be unwrapped later;
  // tests use keyset() instead.
  auto wrapped = keyset_->wrap(nb_crypto::SymKey::generate());
  if (!wrapped) throw std::runtime_error("keyset wrap failed");
  // These parameters are only uploaded. password_ enters OPAQUE directly, with no derivation from
  // them here.
  nb_proto::KdfParams kdf{"argon2id", 65536, 3, 4, {}};
  kdf.salt.assign(16, 1);
  nb_proto::SetupFinishRequest finish{SecretString(server.setup_token()),
                                      std::nullopt,
                                      id_,
                                      std::move(kdf),
                                      {upload.begin(), upload.end()},
                                      {enc.begin(), enc.end()},
                                      {sig.begin(), sig.end()},
                                      *wrapped,
                                      enroll(*first_.signer)};
  checked(run(api.setup_finish(std::move(finish))), "setup finish");
  checked(run(api.login(id_, password_, enroll(*first_.signer), {}, {})), "login");
}

TestDevice TestAccount::device() {
  if (!first_taken_) {
    first_taken_ = true;
    // The copy shares its signer and client with first_, including the login done in the
    // constructor.
    return first_;
  }
  TestDevice d = new_device(server_);
  auto session = checked(run(d.client->login(id_, password_, enroll(*d.signer), {},
                                             SecretString(server_.issue_ticket(id_)))),
                         "login");
  // A login can succeed without a session, which means the device is not approved.
  if (!session) throw std::runtime_error("login: the device awaits approval");
  return d;
}

}  // namespace nb_test
