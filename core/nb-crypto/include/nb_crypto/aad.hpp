// Associated data that binds a sealed blob to its purpose and to the ids it belongs to.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "nb_base/uuid.hpp"

namespace nb_crypto {

struct Aad {
  // The purpose of a sealed blob.
  enum Purpose : std::uint8_t { Keyset, VaultKey, VaultMeta, ItemKey, ItemPayload };

  // label, 0x00, first id, 0x00, second id (or 16 zeros), 0x00, third id (or 16 zeros).
  static std::vector<std::uint8_t> build(Purpose purpose, const nb_base::Uuid& first,
                                         const std::optional<nb_base::Uuid>& second = std::nullopt,
                                         const std::optional<nb_base::Uuid>& third = std::nullopt);
};

}  // namespace nb_crypto
