// The join link reader on arbitrary text: it must never crash, and a link it accepts must write
// back to a link that reads as the same record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nb_sync/setup_code.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nb_sync::onboarding::JoinQr;
  auto qr = JoinQr::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!qr) return 0;
  auto link = qr->encode();
  if (!link) {
    // Only the length limits may refuse a link that was read (see the setup code target).
    if (link.error() !=
        nb_sync::SyncError(nb_sync::SyncError::Config{"setup code: invalid server"})) {
      std::abort();
    }
    return 0;
  }
  auto again = JoinQr::parse(*link);
  if (!again || again->server != qr->server || again->rendezvous != qr->rendezvous ||
      again->key != qr->key ||
      !std::equal(again->secret.begin(), again->secret.end(), qr->secret.begin())) {
    std::abort();
  }
  return 0;
}
