// RFC 6979, "Deterministic Usage of the DSA and ECDSA", for HMAC-SHA-256.
#include "rfc6979.hpp"

#include <memory>

#include "nb_base/hash.hpp"

namespace nb_model::rfc6979 {
namespace {

constexpr std::size_t hlen = 32;  // SHA-256 output, in bytes

struct BnFree {
  void operator()(BIGNUM* b) const noexcept { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// 2.3.2: the leftmost qlen bits of b as a non-negative integer.
bool bits2int(std::span<const std::uint8_t> b, int qlen, BIGNUM* out) {
  if (!BN_bin2bn(b.data(), static_cast<int>(b.size()), out)) return false;
  const int blen = static_cast<int>(b.size()) * 8;
  return blen <= qlen || BN_rshift(out, out, blen - qlen);
}

// 2.3.3: x as rlen = 8 * ceil(qlen / 8) bits, big-endian.
nb_base::SecretBytes int2octets(const BIGNUM* x, int qlen) {
  nb_base::SecretBytes out(static_cast<std::size_t>((qlen + 7) / 8));
  if (BN_bn2binpad(x, out.data(), static_cast<int>(out.size())) < 0) out.clear();
  return out;
}

// 2.3.4: bits2int(b) reduced modulo q (one subtraction suffices, as b has at most qlen bits
// after the shift and 2^qlen < 2q), then int2octets.
nb_base::SecretBytes bits2octets(std::span<const std::uint8_t> b, const BIGNUM* q, int qlen) {
  Bn z1(BN_secure_new());
  if (!z1 || !bits2int(b, qlen, z1.get())) return {};
  if (BN_cmp(z1.get(), q) >= 0 && !BN_sub(z1.get(), z1.get(), q)) return {};
  return int2octets(z1.get(), qlen);
}

void append(nb_base::SecretBytes& out, std::span<const std::uint8_t> part) {
  out.insert(out.end(), part.begin(), part.end());
}

}  // namespace

nb_base::SecretBytes NonceGenerator::hmac_k(std::span<const std::uint8_t> data) const {
  return nb_base::hmac(nb_base::HashAlg::sha256, k_, data);
}

NonceGenerator::NonceGenerator(const BIGNUM* q, const BIGNUM* x, std::span<const std::uint8_t> h1)
    : q_(q), qlen_(BN_num_bits(q)) {
  // 3.2 a: h1 = H(m) is given.
  const auto x_octets = int2octets(x, qlen_);
  const auto h1_octets = bits2octets(h1, q_, qlen_);
  // b. V = 0x01 0x01 ... 0x01, hlen bytes.
  v_.assign(hlen, 0x01);
  // c. K = 0x00 0x00 ... 0x00, hlen bytes.
  k_.assign(hlen, 0x00);
  // d. K = HMAC_K(V || 0x00 || int2octets(x) || bits2octets(h1))
  // f. K = HMAC_K(V || 0x01 || int2octets(x) || bits2octets(h1)), each followed by
  // e./g. V = HMAC_K(V).
  for (std::uint8_t separator : {0x00, 0x01}) {
    nb_base::SecretBytes data;
    data.reserve(v_.size() + 1 + x_octets.size() + h1_octets.size());
    append(data, v_);
    data.push_back(separator);
    append(data, x_octets);
    append(data, h1_octets);
    k_ = hmac_k(data);
    v_ = hmac_k(v_);
  }
}

bool NonceGenerator::next(BIGNUM* k) {
  if (!first_) {
    // h.3, for a k that was out of range or unsuitable to the signer:
    // K = HMAC_K(V || 0x00), V = HMAC_K(V).
    nb_base::SecretBytes data(v_.begin(), v_.end());
    data.push_back(0x00);
    k_ = hmac_k(data);
    v_ = hmac_k(v_);
  }
  first_ = false;
  for (;;) {
    // h.1: T = empty.
    nb_base::SecretBytes t;
    // h.2: while tlen < qlen: V = HMAC_K(V), T = T || V.
    while (static_cast<int>(t.size()) * 8 < qlen_) {
      v_ = hmac_k(v_);
      append(t, v_);
    }
    // h.3: k = bits2int(T); done when 1 <= k <= q-1.
    if (!bits2int(t, qlen_, k)) return false;
    if (!BN_is_zero(k) && BN_cmp(k, q_) < 0) return true;
    nb_base::SecretBytes data(v_.begin(), v_.end());
    data.push_back(0x00);
    k_ = hmac_k(data);
    v_ = hmac_k(v_);
  }
}

}  // namespace nb_model::rfc6979
