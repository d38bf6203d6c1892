// The stored passkey key decoder: a key it accepts is re-encoded to a document that decodes to
// the same key, and it signs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "nb_model/passkey.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto key = nb_model::decode_signing_key({data, size});
  if (!key) {
    if (key.error() != nb_model::PasskeyError::CorruptKey) std::abort();
    return 0;
  }
  if (key->public_point[0] != 0x04) std::abort();
  const std::uint8_t handle[] = {1};
  auto passkey =
      nb_model::from_signing_key(*key, nb_base::SecretBytes(16, 0), "example.com", handle, "", 0);
  if (!passkey || passkey->private_key.size() != 138) std::abort();
  auto again = nb_model::decode_signing_key(passkey->private_key);
  if (!again || !std::equal(again->scalar.begin(), again->scalar.end(), key->scalar.begin()) ||
      again->public_point != key->public_point) {
    std::abort();
  }
  if (nb_model::sign_der(*key, {data, size}).empty()) std::abort();
  return 0;
}
