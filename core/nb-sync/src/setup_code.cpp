/*
 * Reads and writes two kinds of link, one carrying account setup data and one for joining through
 * a rendezvous. Parsing goes through read_code, which checks length, prefix and version and splits
 * the query into parameters; the helpers then pick out and check single fields. Parameters with
 * unknown names are ignored. The encoders normalize the server URL, check the variable fields and
 * refuse a result longer than the reader accepts. Failures come back as SyncError::Config or as
 * the error of the helper that failed.
 */
#include "nb_sync/setup_code.hpp"

#include <algorithm>
#include <cctype>

#include "nb_base/codec.hpp"
#include "nb_base/unicode.hpp"
#include "nb_base/url.hpp"
#include "nb_crypto/secret_key.hpp"
#include "nb_sync/transport.hpp"

namespace nb_sync::onboarding {
namespace {

constexpr std::string_view kSetupPrefix = "nimbrale://setup/";
constexpr std::string_view kJoinPrefix = "nimbrale://join/";
constexpr std::string_view kVersion = "v1";
constexpr std::size_t kMaxCode = 512;
constexpr std::size_t kMaxServer = 200;
constexpr std::size_t kMaxPins = 4;

std::unexpected<SyncError> fail(std::string message) {
  return std::unexpected(SyncError(SyncError::Config{std::move(message)}));
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast to unsigned char is needed because std::tolower is undefined for negative
           // values, which a plain char can hold.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

using Params = std::vector<nb_base::FormPair>;

std::expected<Params, SyncError> read_code(std::string_view text, std::string_view prefix) {
  text = nb_base::trim_white_space(text);
  if (text.size() > kMaxCode) return fail("setup code is too long");
  const auto q = text.find('?');
  if (q == std::string_view::npos) return fail("setup code: invalid format");
  const std::string_view head = text.substr(0, q);
  if (head.size() < prefix.size() || !iequals(head.substr(0, prefix.size()), prefix)) {
    return fail("not a Nimbrale setup code");
  }
  if (head.substr(prefix.size()) != kVersion) {
    return fail("this code needs a newer version of Nimbrale");
  }
  return nb_base::form_decode(text.substr(q + 1));
}

// The one parameter of that name, or nullptr; a second one is an error.
std::expected<const nb_base::FormPair*, SyncError> single(const Params& params, char name) {
  const nb_base::FormPair* found = nullptr;
  for (const auto& p : params) {
    if (p.name.size() != 1 || p.name[0] != name) continue;
    if (found) return fail(std::string("setup code: repeated ") + name);
    found = &p;
  }
  return found;
}

std::expected<std::string, SyncError> read_server(const Params& params) {
  auto s = single(params, 's');
  if (!s) return std::unexpected(std::move(s.error()));
  // The limit applies to the decoded value, before normalization.
  if (!*s || (*s)->value.size() > kMaxServer) return fail("setup code: invalid server");
  return transport::normalize_base_url((*s)->value.view());
}

// URL-safe base64 without padding of exactly `size` bytes.
template <class Out = nb_base::Bytes>
std::optional<Out> decode_exact(std::string_view text, std::size_t size) {
  auto bytes = nb_base::base64url_decode<Out>(text);
  // The decoded size has to match exactly. Without padding, 32 bytes take 43 characters and 16
  // bytes take 22.
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

// A required parameter that must be `size` bytes of URL-safe base64.
template <class Out = nb_base::Bytes>
std::expected<Out, SyncError> read_bytes(const Params& params, char name, std::size_t size,
                                         std::string_view error) {
  auto p = single(params, name);
  if (!p) return std::unexpected(std::move(p.error()));
  // A missing parameter and a malformed one both leave bytes empty and give the caller's message;
  // only a repeated name keeps the error from single.
  std::optional<Out> bytes;
  if (*p) bytes = decode_exact<Out>((*p)->value.view(), size);
  if (!bytes) return fail(std::string(error));
  return std::move(*bytes);
}

}  // namespace

std::expected<SetupPayload, SyncError> SetupPayload::parse(std::string_view code) {
  auto params = read_code(code, kSetupPrefix);
  if (!params) return std::unexpected(std::move(params.error()));
  SetupPayload out;
  auto server = read_server(*params);
  if (!server) return std::unexpected(std::move(server.error()));
  out.server = std::move(*server);

  auto a = single(*params, 'a');
  if (!a) return std::unexpected(std::move(a.error()));
  std::optional<nb_base::Bytes> id;
  // Only 32 hex digits are taken, which decode to the 16 bytes of the id. The usual 36-character
  // UUID form with hyphens is rejected.
  if (*a && (*a)->value.size() == 32) {
    if (auto b = nb_base::hex_decode((*a)->value.view())) id = std::move(*b);
  }
  if (!id) return fail("setup code: invalid account id");
  std::copy(id->begin(), id->end(), out.account_id.bytes.begin());

  auto k = single(*params, 'k');
  if (!k) return std::unexpected(std::move(k.error()));
  if (!*k) return fail("setup code: invalid Secret Key");
  auto key = nb_crypto::SecretKey::parse((*k)->value.view());
  if (!key) return fail("setup code: invalid Secret Key");
  // The key is stored in its display form, whatever accepted spelling the link used.
  out.secret_key = key->to_display();

  // Pins may repeat, so they are counted here and not fetched through single, which would reject a
  // second one.
  const auto pin_count =
      std::count_if(params->begin(), params->end(), [](const auto& p) { return p.name == "p"; });
  if (static_cast<std::size_t>(pin_count) > kMaxPins) return fail("setup code: invalid pins");
  for (const auto& p : *params) {
    if (p.name != "p") continue;
    auto pin = decode_exact(p.value.view(), 32);
    if (!pin) return fail("setup code: invalid pin");
    // Links carry pins in URL-safe base64, while the payload holds them in standard base64; encode
    // converts them back.
    out.pins.push_back(nb_base::base64_encode(*pin));
  }

  auto t = single(*params, 't');
  if (!t) return std::unexpected(std::move(t.error()));
  // The ticket is optional: a missing one leaves the field unset, but one that is present and
  // malformed fails the whole parse.
  if (*t) {
    auto ticket = decode_exact<nb_base::SecretBytes>((*t)->value.view(), 32);
    if (!ticket) return fail("setup code: invalid ticket");
    out.ticket = nb_base::base64url_encode<nb_base::SecretString>(*ticket);
  }
  return out;
}

// Checks every field again, since a payload can also come from from_info, which verifies nothing
// but the account id.
std::expected<nb_base::SecretString, SyncError> SetupPayload::encode() const {
  auto url = transport::normalize_base_url(server);
  if (!url) return std::unexpected(std::move(url.error()));
  if (url->size() > kMaxServer || pins.size() > kMaxPins) {
    return fail("server URL or pin list too long for a setup code");
  }
  auto key = nb_crypto::SecretKey::parse(secret_key.view());
  if (!key) return fail("setup code: invalid Secret Key");
  const nb_base::SecretString display = key->to_display();
  nb_base::SecretString out;
  out.reserve(kMaxCode);
  out += kSetupPrefix;
  out += kVersion;
  out += "?s=";
  out += nb_base::form_encode(*url);
  out += "&a=";
  out += nb_base::hex_encode(account_id.bytes);
  out += "&k=";
  for (char c : display.view()) {
    // The hyphens of the display form are left out to keep the link short; parse restores them
    // through to_display.
    if (c != '-') out.push_back(c);
  }
  for (const auto& p : pins) {
    auto pin = transport::parse_pin(p);
    if (!pin) return std::unexpected(std::move(pin.error()));
    out += "&p=";
    // The URL-safe alphabet has no '+', which form decoding would read as a space, so the pin
    // needs no escaping.
    out += nb_base::base64url_encode(*pin);
  }
  if (ticket) {
    // The decoded bytes serve only as a check. The ticket's own text is appended, and it needs no
    // escaping once it is known to be URL-safe base64.
    if (!decode_exact<nb_base::SecretBytes>(ticket->view(), 32)) {
      return fail("setup code: invalid ticket");
    }
    out += "&t=";
    out += ticket->view();
  }
  // Form encoding can triple the URL's length: never hand out a code that no reader takes.
  if (out.size() > kMaxCode) return fail("server URL or pin list too long for a setup code");
  return out;
}

std::expected<JoinQr, SyncError> JoinQr::parse(std::string_view link) {
  auto params = read_code(link, kJoinPrefix);
  if (!params) return std::unexpected(std::move(params.error()));
  JoinQr out;
  auto server = read_server(*params);
  if (!server) return std::unexpected(std::move(server.error()));
  out.server = std::move(*server);

  auto r = single(*params, 'r');
  if (!r) return std::unexpected(std::move(r.error()));
  // The rendezvous id is decoded only to prove that it stands for 16 bytes; the text itself is
  // what gets stored.
  if (!*r || !decode_exact((*r)->value.view(), 16))
    return fail("setup code: invalid rendezvous id");
  out.rendezvous = std::string((*r)->value.view());

  auto key = read_bytes(*params, 'k', 32, "setup code: invalid key");
  if (!key) return std::unexpected(std::move(key.error()));
  std::copy(key->begin(), key->end(), out.key.begin());

  // The secret is decoded into SecretBytes, whereas the key above uses the ordinary byte type.
  auto secret = read_bytes<nb_base::SecretBytes>(*params, 'c', 32, "setup code: invalid secret");
  if (!secret) return std::unexpected(std::move(secret.error()));
  std::copy(secret->begin(), secret->end(), out.secret.begin());
  return out;
}

std::expected<nb_base::SecretString, SyncError> JoinQr::encode() const {
  auto url = transport::normalize_base_url(server);
  if (!url) return std::unexpected(std::move(url.error()));
  if (url->size() > kMaxServer) return fail("setup code: invalid server");
  // This check also makes it sound to append the id below without escaping.
  if (!decode_exact(rendezvous, 16)) return fail("setup code: invalid rendezvous id");
  nb_base::SecretString out;
  out.reserve(kMaxCode);
  out += kJoinPrefix;
  out += kVersion;
  out += "?s=";
  out += nb_base::form_encode(*url);
  out += "&r=";
  out += rendezvous;
  out += "&k=";
  out += nb_base::base64url_encode(key);
  out += "&c=";
  out += nb_base::base64url_encode<nb_base::SecretString>(secret.span());
  // Only the URL varies in length, hence the message. With a 32-byte key and secret the rest takes
  // 138 characters, leaving 374 for the form-encoded URL.
  if (out.size() > kMaxCode) return fail("setup code: invalid server");
  return out;
}

SetupInfo to_info(SetupPayload payload) {
  return SetupInfo{std::move(payload.server), std::move(payload.pins),
                   payload.account_id.to_string(), std::move(payload.secret_key),
                   std::move(payload.ticket)};
}

// Only the account id is checked here; the other fields are copied as they are, and encode
// validates them.
std::expected<SetupPayload, SyncError> from_info(const SetupInfo& info) {
  auto id = nb_base::Uuid::parse(info.account_id);
  if (!id) return fail("id must be a UUID");
  return SetupPayload{info.server_url, info.spki_pins, *id, info.secret_key, info.ticket};
}

}  // namespace nb_sync::onboarding
