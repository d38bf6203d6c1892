// The passkey authenticator on what a browser asks for: fields (support.hpp) user handle,
// client-data hash, user name, a flags byte (bit 0: the assertion names the relying party in one
// more field) and the relying-party id as the rest. Every verdict must follow the rules, and every
// assertion must verify under the key that registration reports.
#include <openssl/x509.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "nb_base/hash.hpp"
#include "nb_model/passkey.hpp"
#include "openssl_verify.hpp"
#include "support.hpp"

namespace {

using nb_model::PasskeyError;

using nb_fuzz::require;

// The canonical relying-party id, label by label: a-z 0-9 and '-', no empty label, no '-' at
// either end of the whole id, 253 bytes at most.
bool canonical_rp_id(std::string_view id) {
  if (id.empty() || id.size() > 253 || id.front() == '-' || id.back() == '-') return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = std::min(id.find('.', start), id.size());
    const std::string_view label = id.substr(start, dot - start);
    if (label.empty()) return false;
    for (char c : label) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    if (dot == id.size()) return true;
    start = dot + 1;
  }
}

bool verifies(nb_base::ByteView spki, nb_base::ByteView message, nb_base::ByteView signature) {
  const unsigned char* p = spki.data();
  return nb_fuzz::openssl_verifies(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())),
                                   EVP_sha256(), message, signature);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nb_fuzz::Fields in(data, size);
  const auto user_handle = in.next();
  const auto client_data_hash = in.next();
  const std::string_view user_name = nb_fuzz::text(in.next());
  const bool own_assertion_rp = in.byte() & 1;
  const std::string_view named_rp = own_assertion_rp ? nb_fuzz::text(in.next()) : "";
  const std::string_view rp_id = nb_fuzz::text(in.rest());
  const std::string_view assertion_rp = own_assertion_rp ? named_rp : rp_id;

  require(nb_model::validate_rp_id(rp_id).has_value() == canonical_rp_id(rp_id));
  auto passkey = nb_model::generate(rp_id, user_handle, user_name, 1700000000);
  if (!canonical_rp_id(rp_id)) {
    require(!passkey && passkey.error() == PasskeyError::InvalidRpId);
    return 0;
  }
  if (user_handle.empty() || user_handle.size() > 64) {
    require(!passkey && passkey.error() == PasskeyError::InvalidUserHandle);
    return 0;
  }
  require(passkey.has_value());
  require(passkey->rp_id.view() == rp_id && passkey->user_name.view() == user_name);
  require(std::ranges::equal(passkey->user_handle, user_handle));
  require(passkey->credential_id.size() == 16 && passkey->sign_count == 0);

  const auto registered = nb_model::registration(*passkey);
  require(registered.has_value());
  const auto rp_hash = nb_base::sha256(nb_base::as_bytes(rp_id));
  require(registered->authenticator_data.size() == 148 &&
          std::equal(rp_hash.begin(), rp_hash.end(), registered->authenticator_data.begin()));

  const auto asserted = nb_model::assertion(*passkey, assertion_rp, client_data_hash);
  if (!canonical_rp_id(assertion_rp)) {
    require(!asserted && asserted.error() == PasskeyError::InvalidRpId);
  } else if (client_data_hash.size() != 32) {
    require(!asserted && asserted.error() == PasskeyError::InvalidClientDataHash);
  } else if (assertion_rp != rp_id) {
    require(!asserted && asserted.error() == PasskeyError::RpMismatch);
  } else {
    require(asserted.has_value());
    require(std::equal(rp_hash.begin(), rp_hash.end(), asserted->authenticator_data.begin()));
    nb_base::Bytes message = asserted->authenticator_data;
    message.insert(message.end(), client_data_hash.begin(), client_data_hash.end());
    require(verifies(registered->public_key_spki, message, asserted->signature));
    message.back() ^= 1;
    require(!verifies(registered->public_key_spki, message, asserted->signature));
  }
  return 0;
}
