// The readers of the core's stored meta records ("account", "server") on any text: whatever they
// accept must write, read back to the same record and write to the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nb_ffi/stored.hpp"

namespace {

template <class T, class Read, class Write>
void check(std::string_view text, Read read, Write write) {
  const auto record = read(text);
  if (!record) {
    if (record.error().message.empty()) std::abort();
    return;
  }
  const auto written = write(*record);
  const auto again = read(written);
  if (!again || !(*again == *record) || write(*again) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check<nb_ffi::AccountRecord>(text, nb_ffi::read_account, nb_ffi::write_account);
  check<nb_ffi::ServerRecord>(text, nb_ffi::read_server, nb_ffi::write_server);
  return 0;
}
