// The fixed-width form of an ECDSA signature that the sync server checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "nb_kit/device_key.hpp"

namespace nb_kit_platform::ECDSASignature {

// r || s, each left-padded to `scalarSize` bytes, from the DER SEQUENCE { INTEGER r, INTEGER s }
// that OpenSSL writes; anything else is malformedSignature.
std::expected<nb_kit::Bytes, nb_kit::DeviceKeyError> raw(std::span<const std::uint8_t> der,
                                                         std::size_t scalarSize);

}  // namespace nb_kit_platform::ECDSASignature
