/*
 * Converts the account and server records to and from JSON text. The field lists below tie each
 * JSON name to a record member, and the read and write functions run them through the JSON
 * library. Key32 is only a tag: it selects the codec that adds a length check to the two public
 * keys.
 */
#include "nb_ffi/stored.hpp"

namespace nb_ffi {
namespace {
// A 32-byte public key as unpadded base64url.
struct Key32 {};
}  // namespace
}  // namespace nb_ffi

template <>
struct nb_base::json::Codec<std::vector<std::uint8_t>, nb_ffi::Key32> {
  using Base = Codec<std::vector<std::uint8_t>, Base64Url>;
  static Status read(const Value& v, std::vector<std::uint8_t>& out) {
    if (auto r = Base::read(v, out); !r) return r;
    // The base codec accepts any length, so a key of 31 bytes decodes well and is refused only
    // here, with its position in the text.
    if (out.size() != 32)
      return std::unexpected(invalid_length(out.size(), "32 bytes", v.position()));
    return {};
  }
  static void write(Writer& w, const std::vector<std::uint8_t>& in) { Base::write(w, in); }
};

// Order matters as well as names, since the array form goes by position; a new field belongs at
// the end, defaulted, so that older records still read.
void nb_base::json::Record<nb_ffi::AccountRecord>::fields(Fields<nb_ffi::AccountRecord>& f) {
  using R = nb_ffi::AccountRecord;
  f.field("account_id", &R::account_id);
  f.field("kdf", &R::kdf);
  f.field("wrapped_keyset", &R::wrapped_keyset);
  f.field("enc_pk", &R::enc_pk, nb_ffi::Key32{});
  f.field("sig_pk", &R::sig_pk, nb_ffi::Key32{});
  f.field("primary_vault", &R::primary_vault);
  // Absent or null: none; the array form may end before them.
  f.field("local_unlock", &R::local_unlock, Presence::defaulted);
  f.field("secret_key", &R::secret_key, Presence::defaulted);
}

void nb_base::json::Record<nb_ffi::ServerRecord>::fields(Fields<nb_ffi::ServerRecord>& f) {
  using R = nb_ffi::ServerRecord;
  f.field("url", &R::url);
  f.field("pins", &R::pins);
}

namespace nb_ffi {

std::expected<AccountRecord, nb_base::json::Error> read_account(std::string_view text) {
  return nb_base::json::read<AccountRecord>(text);
}

std::string write_account(const AccountRecord& record) {
  return nb_base::json::to_string(record);
}

std::expected<ServerRecord, nb_base::json::Error> read_server(std::string_view text) {
  return nb_base::json::read<ServerRecord>(text);
}

std::string write_server(const ServerRecord& record) {
  return nb_base::json::to_string(record);
}

}  // namespace nb_ffi
