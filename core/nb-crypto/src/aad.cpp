/*
 * Turns a purpose and up to three ids into the byte string authenticated alongside a sealed blob,
 * so a blob presented under another purpose or id fails to open.
 */
#include "nb_crypto/aad.hpp"

#include <string_view>

#include "nb_crypto/labels.hpp"

namespace nb_crypto {
namespace {

std::string_view label_of(Aad::Purpose purpose) {
  switch (purpose) {
    case Aad::Keyset:
      return labels::kAadKeyset;
    case Aad::VaultKey:
      return labels::kAadVaultKey;
    case Aad::VaultMeta:
      return labels::kAadVaultMeta;
    case Aad::ItemKey:
      return labels::kAadItemKey;
    case Aad::ItemPayload:
      return labels::kAadItemPayload;
  }
  return labels::kAadItemPayload;  // unreachable: every purpose is listed
}

}  // namespace

std::vector<std::uint8_t> Aad::build(Purpose purpose, const nb_base::Uuid& first,
                                     const std::optional<nb_base::Uuid>& second,
                                     const std::optional<nb_base::Uuid>& third) {
  const std::string_view label = label_of(purpose);
  const nb_base::Uuid absent = nb_base::Uuid::nil();
  std::vector<std::uint8_t> out(label.begin(), label.end());
  // A missing id still takes its 17 bytes, which keeps each id at a fixed offset after the label:
  // an ItemKey result is 24 + 3 * (1 + 16) = 75 bytes.
  out.reserve(label.size() + 51);
  for (const nb_base::Uuid* id : {&first, second ? &*second : &absent, third ? &*third : &absent}) {
    out.push_back(0x00);
    out.insert(out.end(), id->bytes.begin(), id->bytes.end());
  }
  return out;
}

}  // namespace nb_crypto
