// A small certificate authority for the tests, made with OpenSSL: P-256 keys, a root, an
// intermediate and leaf certificates for the loopback names.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace nb_test {

// Builds throwaway X.509 certificates and keys in memory through OpenSSL. issue() makes a fresh
// key, fills in a certificate and signs it with the issuer's key, or with its own when there is no
// issuer. Pki strings such calls together in member order, and der() and pem() turn the results
// into bytes or text. The deleters tie each OpenSSL object to a unique_ptr, so a raw pointer taken
// with get() is borrowed and lasts no longer than the Issued it came from.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

inline Key make_key() {
  return Key(EVP_EC_gen("P-256"));
}

// A certificate with the private key that belongs to it. Passed to issue() as the issuer, its key
// signs the new certificate and its subject becomes the issuer name.
struct Issued {
  Key key;
  Cert cert;
};

// The value is text in OpenSSL's extension syntax. The context names subject and issuer because
// "hash" and "keyid:always" are worked out from those two certificates. X509_add_ext stores a
// copy, so the extension is freed here.
inline void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Issues a certificate for `cn` (no common name when it is empty); self-signed when `issuer` is
// null. A CA gets basic constraints
// and key usage for signing certificates; a leaf gets the loopback names as SANs.
inline Issued issue(const std::string& cn, bool ca, const Issued* issuer,
                    const char* names = "DNS:localhost,IP:127.0.0.1,IP:::1") {
  // Shared by every call in the program, so certificates of one issuer get different serials. It
  // is a plain counter: call issue() from one thread at a time.
  static long serial = 1;
  Issued out{make_key(), Cert(X509_new())};
  X509* c = out.cert.get();
  // The field counts from zero, so 2 means version 3, the version that allows extensions.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 30 * 86400);
  X509_NAME* name = X509_get_subject_name(c);
  if (!cn.empty()) {
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  } else {
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("No Name"), -1, -1, 0);
  }
  // A self-signed certificate is its own issuer. The subject has to be filled in by now, since it
  // is copied as the issuer name.
  X509* issuer_cert = issuer ? issuer->cert.get() : c;
  X509_set_issuer_name(c, X509_get_subject_name(issuer_cert));
  X509_set_pubkey(c, out.key.get());
  // "hash" digests the public key, so the key must be set first.
  add_ext(c, issuer_cert, NID_subject_key_identifier, "hash");
  // Copies the issuer's subject key identifier, which the issuer got from the line above when it
  // was issued itself.
  if (issuer) add_ext(c, issuer_cert, NID_authority_key_identifier, "keyid:always");
  if (ca) {
    add_ext(c, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(c, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(c, issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(c, issuer_cert, NID_key_usage, "critical,digitalSignature");
    add_ext(c, issuer_cert, NID_ext_key_usage, "serverAuth");
    add_ext(c, issuer_cert, NID_subject_alt_name, names);
  }
  // Comes last because the signature covers everything set above.
  X509_sign(c, issuer ? issuer->key.get() : out.key.get(), EVP_sha256());
  return out;
}

inline std::vector<std::uint8_t> der(const X509* cert) {
  // A null pointer makes i2d_X509 allocate the buffer, which must go back through OPENSSL_free.
  unsigned char* p = nullptr;
  const int n = i2d_X509(cert, &p);
  std::vector<std::uint8_t> out(p, p + n);
  OPENSSL_free(p);
  return out;
}

inline std::string pem(const X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, so the text is copied before BIO_free.
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

inline std::string pem(const EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no password: the key is written unencrypted.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

// The test hierarchy: root -> intermediate -> leaf, and certificates that must not pass.
struct Pki {
  // Members are initialised in declaration order, so an issuer must stand above the certificates
  // it signs.
  Issued root = issue("Nimbrale Test Root", true, nullptr);
  Issued intermediate = issue("Nimbrale Test Intermediate", true, &root);
  Issued leaf = issue("localhost", false, &intermediate);
  Issued second_intermediate = issue("Nimbrale Test Intermediate 2", true, &root);
  Issued self_signed = issue("localhost", false, nullptr);
  Issued other_name = issue("other.example", false, &intermediate, "DNS:other.example");
};

}  // namespace nb_test
