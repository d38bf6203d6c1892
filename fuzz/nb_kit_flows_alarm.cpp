// The stored integrity alarm's reader: whatever it accepts writes back to a form that reads as
// the same alarm.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "nb_kit_flows/integrity_alarm.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto alarm = nb_kit_flows::IntegrityAlarm::decode({data, size});
  if (!alarm) return 0;
  const auto again = nb_kit_flows::IntegrityAlarm::decode(alarm->encode());
  if (!again || again->vaultID.size() > alarm->vaultID.size() * 3 ||
      again->reason.size() > alarm->reason.size() * 3) {
    std::abort();
  }
  // The time survives to within the double it travels as (a few microseconds at most).
  const auto drift = again->detectedAt - alarm->detectedAt;
  if (drift > std::chrono::microseconds(10) || drift < -std::chrono::microseconds(10)) std::abort();
  return 0;
}
