// Where a JSON value stands in its text (a detail of nb_base/json.hpp, which includes it).
#pragma once

#include <cstdint>

namespace nb_base::json {

// Where reading stopped: 1-based line, and the bytes consumed on that line.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

}  // namespace nb_base::json
