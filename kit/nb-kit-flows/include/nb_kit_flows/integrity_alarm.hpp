// The record of a server caught serving an older or altered vault, as the sync controller keeps
// it in the defaults: compact JSON with "detectedAt" in seconds since 2001-01-01 UTC.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "nb_kit/model.hpp"

namespace nb_kit_flows {

struct IntegrityAlarm {
  std::string vaultID;
  std::string reason;
  nb_kit::Date detectedAt{};

  nb_kit::Bytes encode() const;
  // Nothing unless the bytes are a JSON object with the three keys of the right types (other
  // keys are ignored).
  static std::optional<IntegrityAlarm> decode(std::span<const std::uint8_t> json);

  friend bool operator==(const IntegrityAlarm&, const IntegrityAlarm&) = default;
};

}  // namespace nb_kit_flows
