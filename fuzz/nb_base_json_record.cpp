// The typed JSON reader, over records of each shape (object and array forms, optional and
// defaulted members, enumerations, byte strings in both forms, kept unknown members): a record
// it accepts is written, read again and written to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../core/nb-base/tests/json_test_records.hpp"

namespace {

namespace json = nb_base::json;

template <class T>
void check(const json::Value& value) {
  const auto record = json::read_value<T>(value);
  if (!record) {
    if (record.error().message.empty()) std::abort();
    return;
  }
  const std::string written = json::to_string(*record);
  const auto again = json::read<T>(written);
  if (!again || json::to_string(*again) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace json_fixture;
  const auto value = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  check<Envelope>(*value);
  check<ItemRecord>(*value);
  check<AccountInfo>(*value);
  check<LocalUnlock>(*value);
  check<LoginFinish>(*value);
  check<Item>(*value);
  check<std::vector<Passkey>>(*value);
  return 0;
}
