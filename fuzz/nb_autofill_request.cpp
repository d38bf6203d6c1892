// The AutoFill program's request reader: it accepts or refuses any input without crashing, an
// accepted request carries what its entry point needs, and every refusal says where.
#include <string_view>
#include <variant>

#include "nb_autofill/request_json.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto request = nb_autofill::readRequest(text);
  if (!request) {
    nb_fuzz::require(!request.error().empty() && request.error().find('\n') == std::string::npos);
    return 0;
  }
  using nb_autofill::Entry;
  const int entry = static_cast<int>(request->entry);
  nb_fuzz::require(entry >= 1 && entry <= 7);
  nb_fuzz::require(request->requestParameters.has_value() ==
                   (request->entry == Entry::prepareCredentialListWithPasskeys));
  nb_fuzz::require(request->request.has_value() == (entry >= 4 && entry <= 6));
  nb_fuzz::require(entry <= 3 || request->serviceIdentifiers.empty());
  return 0;
}
