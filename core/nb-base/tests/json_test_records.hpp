// Records shaped like the system's, for the JSON layer's tests and fuzz targets: a sealed blob, a
// record with optional members, an object-only record that keeps unknown members, and requests
// that leave members out.
#pragma once

#include "nb_base/json.hpp"

namespace json_fixture {

namespace json = nb_base::json;
using nb_base::Bytes;
using nb_base::SecretBytes;
using nb_base::SecretString;
using nb_base::Uuid;

// Words<Alg> below pairs each enumerator with its text by position alone: hpke has the value 1 and
// its word stands at index 1. Reordering or inserting here means changing that array in the same
// way.
enum class Alg { xc20p, hpke };
enum class Kind { login, secure_note, card, identity };

// Equality compares the members in declaration order, so a round trip can be checked with a single
// ==, and a new member joins the comparison by itself.
struct Envelope {
  std::uint8_t v = 0;
  Alg alg = Alg::xc20p;
  Uuid kid;
  Bytes n;
  Bytes ct;
  Bytes enc;
  friend bool operator==(const Envelope&, const Envelope&) = default;
};

// Has no operator==, unlike Envelope, so two of these are compared member by member or through
// their encoded text.
struct ItemRecord {
  Uuid item_id;
  std::uint64_t revision = 0;
  bool deleted = false;
  std::optional<Envelope> wrapped_item_key;
  std::optional<Envelope> payload;
  std::string updated_at;
};

struct AccountInfo {
  std::int64_t id = 0;
  std::optional<std::string> email;
  bool is_admin = false;
};

struct Single {
  Bytes registration_response;
};

struct LocalUnlock {
  Envelope keyset;
  std::optional<Envelope> auth_input;
};

struct LoginFinish {
  std::string login_id;
  std::optional<std::string> totp;
  std::optional<std::string> email;
};

struct Passkey {
  Bytes credential_id;
  std::string rp_id;
  // SecretBytes wipes its whole capacity on release, which secret_test.cpp checks; a plain Bytes
  // member would not carry that promise for the key.
  SecretBytes private_key;
  std::uint32_t sign_count = 0;
  std::int64_t created_at = 0;
  friend bool operator==(const Passkey&, const Passkey&) = default;
};

struct Item {
  Uuid id;
  Kind kind = Kind::login;
  std::string title;
  std::optional<SecretString> password;
  std::vector<std::string> urls;
  std::vector<Passkey> passkeys;
  bool favorite = false;
  std::int64_t created_at = 0;
  std::uint64_t seq = 0;
  json::Extra extra;
};

}  // namespace json_fixture

template <>
struct nb_base::json::Words<json_fixture::Alg> {
  static constexpr std::array<std::string_view, 2> words{"xc20p", "hpke-x25519-chacha"};
  // A full specialisation inherits nothing from the primary template, and Words<Kind> has no such
  // flag, so code that reads it must cope with its absence. The same holds for one_of there.
  static constexpr bool object_form = true;
};
template <>
struct nb_base::json::Words<json_fixture::Kind> {
  static constexpr std::array<std::string_view, 4> words{"login", "secure_note", "card",
                                                         "identity"};
  static constexpr bool one_of = false;
};

// A specialisation must be declared before anything would instantiate it, so this one stays after
// Words<Alg>, which its alg member needs, and ahead of the records that hold envelopes.
template <>
struct nb_base::json::Record<json_fixture::Envelope> {
  static constexpr std::string_view name = "Envelope";
  // Pairs each JSON name with a pointer to member and needs no Envelope object. The name is a
  // separate string, so renaming a C++ member leaves the JSON unchanged.
  static void fields(Fields<json_fixture::Envelope>& f) {
    f.field("v", &json_fixture::Envelope::v);
    f.field("alg", &json_fixture::Envelope::alg);
    f.field("kid", &json_fixture::Envelope::kid);
    // The two options belong together: unless_empty lets "n" be missing from the output, and
    // defaulted lets a reader accept that and keep the empty Bytes.
    f.field("n", &json_fixture::Envelope::n, base64url, Presence::defaulted, Emit::unless_empty);
    f.field("ct", &json_fixture::Envelope::ct, base64url);
    // Gives the same three options as "n" in another order, so field() has to take them in any
    // order.
    f.field("enc", &json_fixture::Envelope::enc, Emit::unless_empty, Presence::defaulted,
            base64url);
  }
};
template <>
struct nb_base::json::Record<json_fixture::ItemRecord> {
  static constexpr std::string_view name = "ItemRecord";
  static void fields(Fields<json_fixture::ItemRecord>& f) {
    f.field("item_id", &json_fixture::ItemRecord::item_id);
    f.field("revision", &json_fixture::ItemRecord::revision);
    f.field("deleted", &json_fixture::ItemRecord::deleted);
    // Optional, yet without Emit::unless_none, in contrast to the members of LoginFinish.
    f.field("wrapped_item_key", &json_fixture::ItemRecord::wrapped_item_key);
    f.field("payload", &json_fixture::ItemRecord::payload);
    f.field("updated_at", &json_fixture::ItemRecord::updated_at);
  }
};
template <>
struct nb_base::json::Record<json_fixture::AccountInfo> {
  static constexpr std::string_view name = "AccountInfo";
  static void fields(Fields<json_fixture::AccountInfo>& f) {
    f.field("id", &json_fixture::AccountInfo::id);
    // Only Presence is given: a missing member leaves the struct's initial value, here no email
    // and below is_admin false.
    f.field("email", &json_fixture::AccountInfo::email, Presence::defaulted);
    f.field("is_admin", &json_fixture::AccountInfo::is_admin, Presence::defaulted);
  }
};
template <>
struct nb_base::json::Record<json_fixture::Single> {
  static constexpr std::string_view name = "Single";
  static void fields(Fields<json_fixture::Single>& f) {
    f.field("registration_response", &json_fixture::Single::registration_response, base64url);
  }
};
template <>
struct nb_base::json::Record<json_fixture::LocalUnlock> {
  // Differs from the C++ type's name, LocalUnlock, so this text cannot be derived from the type.
  static constexpr std::string_view name = "LocalUnlockRecord";
  static void fields(Fields<json_fixture::LocalUnlock>& f) {
    f.field("keyset", &json_fixture::LocalUnlock::keyset);
    f.field("auth_input", &json_fixture::LocalUnlock::auth_input, Presence::defaulted);
  }
};
template <>
struct nb_base::json::Record<json_fixture::LoginFinish> {
  static constexpr std::string_view name = "LoginFinish";
  static void fields(Fields<json_fixture::LoginFinish>& f) {
    f.field("login_id", &json_fixture::LoginFinish::login_id);
    // The reverse of AccountInfo's email: Emit is named and Presence is left to the layer's
    // default for an optional.
    f.field("totp", &json_fixture::LoginFinish::totp, Emit::unless_none);
    f.field("email", &json_fixture::LoginFinish::email, Emit::unless_none);
  }
};
template <>
struct nb_base::json::Record<json_fixture::Passkey> {
  static constexpr std::string_view name = "Passkey";
  static void fields(Fields<json_fixture::Passkey>& f) {
    // Envelope's Bytes use base64url, so the type does not settle the encoding and each such field
    // names its own. private_key below needs byte_array to take SecretBytes as well.
    f.field("credential_id", &json_fixture::Passkey::credential_id, byte_array);
    f.field("rp_id", &json_fixture::Passkey::rp_id);
    f.field("private_key", &json_fixture::Passkey::private_key, byte_array);
    f.field("sign_count", &json_fixture::Passkey::sign_count);
    f.field("created_at", &json_fixture::Passkey::created_at);
  }
};
template <>
struct nb_base::json::Record<json_fixture::Item> {
  static constexpr std::string_view name = "Item";
  static constexpr bool object_only = true;
  static void fields(Fields<json_fixture::Item>& f) {
    f.field("id", &json_fixture::Item::id);
    f.field("kind", &json_fixture::Item::kind);
    f.field("title", &json_fixture::Item::title);
    f.field("password", &json_fixture::Item::password);
    f.field("urls", &json_fixture::Item::urls, Presence::defaulted);
    // Elements go through Record<Passkey>, which therefore has to stay above this specialisation.
    f.field("passkeys", &json_fixture::Item::passkeys, Presence::defaulted);
    f.field("favorite", &json_fixture::Item::favorite, Presence::defaulted);
    f.field("created_at", &json_fixture::Item::created_at);
    f.field("seq", &json_fixture::Item::seq, Presence::defaulted);
    // Registered without a name, unlike the fields above, so "extra" is not itself declared as a
    // JSON member.
    f.extra(&json_fixture::Item::extra);
  }
};
