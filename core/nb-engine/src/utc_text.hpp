// Time stamps of sealed records.
#pragma once

#include <cstdint>
#include <string>

namespace nb_engine {

// "2024-05-01T09:30:00Z": RFC 3339 in UTC with whole seconds. A time before 1970 counts as the
// epoch; one past the year 9999 gives the empty text.
std::string rfc3339_utc(std::int64_t unix_seconds);

}  // namespace nb_engine
