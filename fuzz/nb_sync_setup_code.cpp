// The setup code reader on arbitrary text: it must never crash, and a code it accepts must write
// back to a code that reads as the same payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nb_sync/setup_code.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nb_sync::onboarding::SetupPayload;
  auto payload = SetupPayload::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!payload) return 0;
  auto code = payload->encode();
  if (!code) {
    // Only length limits may refuse a code that was read: the reader limits the server as
    // written, the writer the normalised URL and the form-encoded code.
    if (code.error() != nb_sync::SyncError(nb_sync::SyncError::Config{
                            "server URL or pin list too long for a setup code"})) {
      std::abort();
    }
    return 0;
  }
  auto again = SetupPayload::parse(*code);
  if (!again || again->server != payload->server || again->pins != payload->pins ||
      again->account_id != payload->account_id || again->secret_key != payload->secret_key ||
      again->ticket != payload->ticket) {
    std::abort();
  }
  return 0;
}
