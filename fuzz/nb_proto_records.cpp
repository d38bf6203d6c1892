// Every protocol and stored record reader on the same input. Whatever a reader accepts must
// write, read back to the same record and write to the same text again.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "nb_proto/records_json.hpp"
#include "nb_proto/stored.hpp"
#include "round_trip.hpp"

namespace {

namespace json = nb_base::json;

template <class... T>
void check_all(const json::Value& value) {
  (nb_fuzz::check_round_trip<T, true>(value), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = json::parse(text);
  if (!value) return 0;
  using namespace nb_proto;
  check_all<KdfParams, ItemRecord, Changes, DeviceInfo, TicketCreated, InviteCreated, JoinCreated,
            JoinPoll, DeviceEnroll, JoinHelloResponse, ApiError, ServerInfo,
            RegistrationStartResponse, PreloginResponse, LoginStartResponse, LoginFinishResponse,
            AccountInfo, Vault, Manifest, SetupStartRequest, SetupFinishRequest, LoginStartRequest,
            LoginFinishRequest, JoinStartRequest, JoinHelloRequest, JoinBundleRequest,
            TicketCreateRequest, InviteCreateRequest, EmailChangeRequest, ItemPutRequest,
            LocalUnlockRecord, std::vector<Vault>, std::vector<DeviceInfo>>(*value);
  return 0;
}
