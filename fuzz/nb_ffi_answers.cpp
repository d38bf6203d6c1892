// The server answers the core's account and device operations read, as the core turns them into
// its records: the device list, the account, the server's information, the join hello and the
// join poll states applied to a join in progress. The input is also sealed as a join bundle by
// the approving device, so that every plaintext reaches the setup-code reader through the join.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "answers.hpp"
#include "join.hpp"
#include "nb_ffi/vault_core.hpp"
#include "nb_sync/api_client.hpp"

namespace {

using namespace nb_ffi;
using nb_sync::client::read_answer;

void check(bool ok) {
  if (!ok) std::abort();
}

void check_device(const DeviceDto& d) {
  check(d.device_id.size() == 36 && d.key_fingerprint.size() == 32);
  const auto platform = static_cast<int>(d.platform);
  check(platform >= 1 && platform <= 5);
}

std::unique_ptr<Joining> fresh_join() {
  return std::make_unique<Joining>("AAAAAAAAAAAAAAAAAAAAAA", SecretString("t"),
                                   nb_crypto::PairingKeypair::generate(),
                                   nb_base::SecretArray<32>());
}

void take(const nb_proto::JoinPoll& reply) {
  auto join = fresh_join();
  bool ended = false;
  auto progress = take_reply(*join, reply, ended);
  if (reply.state == nb_proto::JoinState::Sealed) check(ended);
  if (progress) check(progress->setup.has_value() == (reply.state == nb_proto::JoinState::Sealed));
  if (progress && reply.sender_pub) check(progress->code && progress->code->size() == 7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> body(data, size);
  if (auto devices = read_answer<std::vector<nb_proto::DeviceInfo>>("/v1/devices", body)) {
    for (const auto& device : *devices)
      check_device(device_dto(device));
  }
  if (auto account = read_answer<nb_proto::AccountInfo>("/v1/account", body)) {
    const AccountDetails details = account_details_of(*account);
    check(details.email == account->email);
  }
  if (auto info = read_answer<nb_proto::ServerInfo>("/v1/server-info", body)) {
    const ServerInfoDto dto = server_info_dto(*info);
    check(!dto.open_signup || dto.multi_user);
  }
  if (auto hello = read_answer<nb_proto::JoinHelloResponse>("/v1/join/x/hello", body)) {
    check(device_key_fingerprint(hello->device.p256_pk).size() == 32);
    check(static_cast<int>(platform_dto(hello->device.platform)) <= 5);
  }
  if (auto poll = read_answer<nb_proto::JoinPoll>("/v1/join/x", body)) take(*poll);

  // The input as the plaintext of a bundle that opens.
  auto join = fresh_join();
  const auto approver = nb_crypto::PairingKeypair::generate();
  const std::vector<std::uint8_t> rendezvous(16, 0);
  nb_proto::JoinPoll sealed;
  sealed.state = nb_proto::JoinState::Sealed;
  sealed.sender_pub.emplace(approver.public_bytes().begin(), approver.public_bytes().end());
  sealed.bundle = nb_crypto::pairing::seal(approver, join->keys.public_bytes(), join->secret.span(),
                                           rendezvous, body)
                      .value();
  bool ended = false;
  auto progress = take_reply(*join, sealed, ended);
  check(ended);
  if (progress) check(progress->setup && progress->code);
  return 0;
}
