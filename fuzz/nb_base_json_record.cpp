// The typed JSON reader, over records of each shape (object and array forms, optional and
// defaulted members, enumerations, byte strings in both forms, kept unknown members): a record
// it accepts is written, read again and written to the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../core/nb-base/tests/json_test_records.hpp"
#include "round_trip.hpp"

namespace json = nb_base::json;
using nb_fuzz::check_round_trip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace json_fixture;
  const auto value = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  check_round_trip<Envelope>(*value);
  check_round_trip<ItemRecord>(*value);
  check_round_trip<AccountInfo>(*value);
  check_round_trip<LocalUnlock>(*value);
  check_round_trip<LoginFinish>(*value);
  check_round_trip<Item>(*value);
  check_round_trip<std::vector<Passkey>>(*value);
  return 0;
}
