// The JSON reader against nlohmann-json's parser building the same tree: the same verdict, the
// same error text and position, and the same tree with the same positions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json_oracle.hpp"
#include "nb_base/json.hpp"

namespace {

namespace json = nb_base::json;

bool same(const json::Value& a, const json::Value& b) {
  if (!(a == b) || a.position() != b.position() || a.end_position() != b.end_position())
    return false;
  for (std::size_t i = 0; i < a.items().size(); ++i) {
    if (!same(a.items()[i], b.items()[i])) return false;
  }
  for (std::size_t i = 0; i < a.members().size(); ++i) {
    const auto &x = a.members()[i], &y = b.members()[i];
    if (x.key_position != y.key_position || !same(x.value, y.value)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto fast = json::parse(text);
  const auto lexer = nb_fuzz::oracle::parse(text);
  if (fast.has_value() != lexer.has_value()) std::abort();
  if (fast) {
    if (!same(*fast, *lexer)) std::abort();
  } else if (fast.error().to_string() != lexer.error().to_string()) {
    std::abort();
  }
  return 0;
}
