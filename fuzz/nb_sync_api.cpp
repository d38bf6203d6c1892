// Every answer reader of the sync server API calls, and the error-status mapping, on
// arbitrary bodies.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "nb_sync/api_client.hpp"

namespace {

using namespace nb_sync::client;

// The comma fold calls the reader once per listed type, left to right, on the same bytes. Results
// are dropped, so a refusal is as good as a value and only a crash fails the run.
template <class... Answers>
void read_all(std::span<const std::uint8_t> body) {
  (..., (void)read_answer<Answers>("/v1/fuzz", body));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> body(data, size);
  read_all<nb_proto::ServerInfo, nb_proto::PreloginResponse, nb_proto::RegistrationStartResponse,
           nb_proto::LoginStartResponse, nb_proto::LoginFinishResponse, nb_proto::JoinCreated,
           nb_proto::JoinPoll, nb_proto::JoinHelloResponse, nb_proto::TicketCreated,
           nb_proto::InviteCreated, nb_proto::AccountInfo, std::vector<nb_proto::DeviceInfo>,
           std::vector<nb_proto::Vault>, nb_proto::Changes, nb_proto::ItemRecord,
           nb_proto::Manifest>(body);
  // The body stays arbitrary for each status, and both values of the flag are tried.
  for (std::uint16_t status : {400, 401, 403, 404, 409, 412, 500}) {
    (void)map_status(status, body, true);
    (void)map_status(status, body, false);
  }
  // A view of the same bytes with no terminator: zero bytes may occur inside, and the length alone
  // marks the end.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)is_rendezvous_id(text);
  (void)is_visible_ascii(text);
  return 0;
}
