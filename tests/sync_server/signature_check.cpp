// The server's side of the request signatures: RFC 9530 Content-Digest and RFC 9421 HTTP
// Message Signatures with ecdsa-p256-sha256, read from the headers the request carries.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstdlib>
#include <memory>

#include "nb_base/hash.hpp"
#include "server_impl.hpp"

namespace nb_test {
namespace {

// The order counts: check_signature compares the received component list with this one element by
// element, then builds the signature base in the same order.
constexpr const char* kCovered[] = {"@method", "@target-uri", "content-digest", "nb-session",
                                    "nb-ts"};
// In seconds, applied both to the past and to the future. With the clock at 1000, a created of 700
// or 1300 still passes and 699 does not.
constexpr std::int64_t kMaxClockSkew = 300;

// Turns an OpenSSL free function into a stateless deleter, so each unique_ptr below releases its
// object on every return path.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
struct OpenSslFree {
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;

// Checks a raw P-256 signature (r then s, 32 big-endian bytes each) over the SHA-256 of the
// message. OpenSSL verifies ECDSA signatures in DER form, so the raw halves are re-encoded first.
// A malformed key or signature gives false, the same as a mismatch.
bool verify_p256(std::span<const std::uint8_t> public_key, std::string_view message,
                 std::span<const std::uint8_t> raw_signature) {
  if (raw_signature.size() != 64) return false;
  std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>> build(
      OSSL_PARAM_BLD_new());
  // The builder keeps references to the pushed data, so public_key must stay alive until
  // OSSL_PARAM_BLD_to_param has run.
  OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, public_key.data(),
                                   public_key.size());
  std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>> params(
      OSSL_PARAM_BLD_to_param(build.get()));
  std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>> ctx(
      EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw_key = nullptr;
  if (EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw_key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return false;
  }
  PkeyPtr key(raw_key);

  std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>> sig(ECDSA_SIG_new());
  // The signature object takes ownership of both numbers here, so they have no owner of their own.
  ECDSA_SIG_set0(sig.get(), BN_bin2bn(raw_signature.data(), 32, nullptr),
                 BN_bin2bn(raw_signature.data() + 32, 32, nullptr));
  // A null pointer makes i2d_ECDSA_SIG allocate the buffer, which is why OPENSSL_free has to
  // release it.
  unsigned char* der = nullptr;
  int der_size = i2d_ECDSA_SIG(sig.get(), &der);
  if (der_size <= 0) return false;
  std::unique_ptr<unsigned char, OpenSslFree> der_owner(der);

  std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>> md(EVP_MD_CTX_new());
  // Comparing with 1 matters: OpenSSL reports a mismatch as 0 and some errors as negative values,
  // which would count as true.
  return EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(md.get(), der, static_cast<std::size_t>(der_size),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// The parameters of the "nb" entry of Signature-Input (RFC 9421 section 4.1, RFC 8941 syntax,
// limited to what this protocol uses: quoted component names, integer and string parameters).
struct SignatureInput {
  std::vector<std::string> components;
  std::map<std::string, std::string> params;
  std::string params_text;  // everything after "nb=", as it enters the signature base
};

// Reads the component list, then the parameters. In `nb=("nb-ts");created=5;nonce="a"` the text
// kept for the signature base starts at the parenthesis (index 3), components becomes nb-ts, and
// params holds created 5 and nonce a, without quotes. Anything outside this syntax gives nullopt.
std::optional<SignatureInput> parse_signature_input(std::string_view header) {
  if (!header.starts_with("nb=(")) return std::nullopt;
  SignatureInput out;
  out.params_text = std::string(header.substr(3));
  std::size_t i = 4;
  while (i < header.size() && header[i] != ')') {
    if (header[i] == ' ') {
      ++i;
      continue;
    }
    if (header[i] != '"') return std::nullopt;
    auto end = header.find('"', i + 1);
    if (end == std::string_view::npos) return std::nullopt;
    out.components.emplace_back(header.substr(i + 1, end - i - 1));
    i = end + 1;
  }
  // The loop also ends when the text runs out, so this tells a missing closing parenthesis from a
  // finished list.
  if (i >= header.size()) return std::nullopt;
  ++i;
  while (i < header.size()) {
    if (header[i] != ';') return std::nullopt;
    auto eq = header.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string name(header.substr(i + 1, eq - i - 1));
    std::size_t value_start = eq + 1;
    std::string value;
    // A quoted value runs to its closing quote and may contain a semicolon; a bare one ends at the
    // next semicolon or at the end of the header.
    if (value_start < header.size() && header[value_start] == '"') {
      auto end = header.find('"', value_start + 1);
      if (end == std::string_view::npos) return std::nullopt;
      value = header.substr(value_start + 1, end - value_start - 1);
      i = end + 1;
    } else {
      auto end = header.find(';', value_start);
      if (end == std::string_view::npos) end = header.size();
      value = header.substr(value_start, end - value_start);
      i = end;
    }
    // A repeated name is refused, so one value cannot be checked here while the signed text
    // carries two.
    if (out.params.contains(name)) return std::nullopt;
    out.params[name] = value;
  }
  return out;
}

}  // namespace

// Returns nullopt when the request is accepted. It takes no lock itself, yet reads and changes
// state that impl.mutex guards, so the caller must hold that mutex.
std::optional<std::string> check_signature(SyncServer::Impl& impl, const httplib::Request& req,
                                           const Device& device) {
  // RFC 9530: the digest binds the exact body bytes.
  auto digest = nb_base::sha256(nb_base::as_bytes(req.body));
  std::string expected_digest = "sha-256=:" + nb_base::base64_encode(digest) + ":";
  if (req.get_header_value("content-digest") != expected_digest) {
    return "content-digest does not match the body";
  }

  auto input = parse_signature_input(req.get_header_value("signature-input"));
  if (!input) return "signature-input cannot be read";
  if (input->components != std::vector<std::string>(std::begin(kCovered), std::end(kCovered))) {
    return "signature-input covers other components";
  }
  auto& params = input->params;
  // operator[] yields an empty string for an absent parameter, so a missing alg or keyid fails its
  // comparison. The signature base is unaffected, since it uses params_text.
  if (params["alg"] != "ecdsa-p256-sha256") return "signature algorithm is not ecdsa-p256-sha256";
  if (params["keyid"] != device.id.to_string()) return "keyid is not the session's device";
  if (params["nonce"].empty()) return "signature has no nonce";
  if (params["created"] != req.get_header_value("nb-ts")) return "created differs from nb-ts";
  char* end = nullptr;
  long long created = std::strtoll(params["created"].c_str(), &end, 10);
  // The empty test is needed: with both created and nb-ts absent the comparison above passes, and
  // strtoll on empty text also leaves end at the terminator.
  if (params["created"].empty() || *end != '\0') return "created is no number";
  if (std::llabs(impl.now() - created) > kMaxClockSkew) return "signature is too old or too new";

  // RFC 9421 section 2.5: the signature base from the covered components.
  std::string base;
  for (const char* component : kCovered) {
    std::string value;
    if (std::string_view(component) == "@method") {
      value = req.method;
    } else if (std::string_view(component) == "@target-uri") {
      // Must be the URL the client signed for, so behind a proxy the public URL replaces the local
      // address.
      value = (impl.public_url.empty() ? impl.base_url() : impl.public_url) + req.target;
    } else {
      // By now content-digest has matched and nb-ts equals a non-empty created, so nb-session is
      // the one that can still be missing.
      if (!req.has_header(component)) return std::string("missing header ") + component;
      value = req.get_header_value(component);
    }
    base += "\"" + std::string(component) + "\": " + value + "\n";
  }
  // This line comes last and has no newline after it. The received text is used unchanged, because
  // rebuilding it could reorder the parameters and break the signature.
  base += "\"@signature-params\": " + input->params_text;

  auto header = req.get_header_value("signature");
  // Six characters is the least that leaves one between the colons. A 64-byte signature has 88
  // base64 characters, so the header is 93 long and substr takes 93 - 5 = 88.
  if (!header.starts_with("nb=:") || !header.ends_with(":") || header.size() < 6) {
    return "signature header cannot be read";
  }
  auto signature = nb_base::base64_decode(header.substr(4, header.size() - 5));
  if (!signature) return "signature is not base64";
  if (!verify_p256(device.p256_pk, base, *signature)) return "signature does not verify";

  // Recorded only after the signature verifies, so a refused request does not use up its nonce.
  if (!impl.seen_nonces.insert(params["nonce"]).second) return "nonce was used before";
  return std::nullopt;
}

}  // namespace nb_test
