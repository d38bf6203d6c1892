#include "nb_proto/envelope.hpp"

namespace nb_proto {

std::string_view alg_word(Alg alg) noexcept {
  return alg == Alg::Xc20p ? "xc20p" : "hpke-x25519-chacha";
}

std::optional<Alg> alg_from_word(std::string_view word) noexcept {
  if (word == "xc20p") return Alg::Xc20p;
  if (word == "hpke-x25519-chacha") return Alg::HpkeX25519Chacha;
  return std::nullopt;
}

}  // namespace nb_proto
