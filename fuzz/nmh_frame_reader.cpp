// The host's frame reader over a stream that arrives in pieces of any size, the check of the
// application's answer to the introduction on every payload, and the group-file reading.
#include <cstring>

#include "nb_ipc/socket_dir.hpp"
#include "nmh.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nb_fuzz::Fields fields(data, size);
  const std::size_t piece = fields.byte() % 7 + 1;  // bytes per read call
  const auto stream = fields.rest();
  std::size_t at = 0;
  auto read = [&](std::uint8_t* p, std::size_t n) -> ssize_t {
    n = std::min({n, piece, stream.size() - at});
    if (n > 0) std::memcpy(p, stream.data() + at, n);
    at += n;
    return static_cast<ssize_t>(n);
  };
  for (;;) {
    const std::size_t start = at;
    auto frame = nmh::read_frame(read);
    if (!frame || !*frame) {
      nb_fuzz::require(!frame ? at <= stream.size() : stream.size() - start < 4);
      break;
    }
    const auto& payload = **frame;
    nb_fuzz::require(payload.size() <= nmh::kMaxFrame && at == start + 4 + payload.size());
    if (nmh::hello_accepted(payload)) {
      nb_fuzz::require(std::memchr(payload.data(), 't', payload.size()) != nullptr);
    }
    const auto group = nb_ipc::group_id_in(nb_fuzz::text(payload));
    nb_fuzz::require(!group || nb_ipc::valid_group_id(*group));
  }
  return 0;
}
