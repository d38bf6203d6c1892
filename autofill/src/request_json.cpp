/*
 * Reads a request from JSON text and writes the answers as JSON objects. readRequest() limits the
 * size, parses, and passes the value to request(), which finds the entry name first and then reads
 * the members that entry needs. The small readers below it return either a value or the first
 * problem, which their callers pass up unchanged, so reading stops at the first mistake. The
 * answerLine() overloads and the two other line functions are independent of the reading side.
 */
#include "nb_autofill/request_json.hpp"

#include <array>
#include <optional>
#include <utility>

#include "nb_base/codec.hpp"
#include "nb_base/json.hpp"

namespace nb_autofill {
namespace {

namespace json = nb_base::json;
using Value = json::Value;

// The order is part of the contract with Entry: position plus one is the enumerator's value, in
// request() and back again in entryName(). The number ranges tested in request() rest on it as
// well, so a name inserted in the middle shifts them all.
constexpr std::array<std::string_view, 7> kEntryNames = {
    "prepareCredentialList",
    "prepareCredentialListWithPasskeys",
    "prepareOneTimeCodeCredentialList",
    "provideCredentialWithoutUserInteraction",
    "prepareInterfaceToProvideCredential",
    "prepareInterfaceForPasskeyRegistration",
    "prepareInterfaceForExtensionConfiguration",
};

// The first problem found, with the path of the member it is in.
struct Problem {
  // Path and reason in one string, such as "request.type: missing".
  std::string text;
};
// Either the value read or the problem that stopped the reading.
template <class T>
using Read = std::expected<T, Problem>;

std::unexpected<Problem> problem(const std::string& path, std::string_view what) {
  return std::unexpected(Problem{path + ": " + std::string(what)});
}

// An empty path means the top object, whose members get no leading dot: "" and "entry" give
// "entry", while "request" and "type" give "request.type".
std::string member(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// Counts from zero, so the third entry of a list reads "serviceIdentifiers[2]".
std::string element(const std::string& path, std::size_t i) {
  return path + "[" + std::to_string(i) + "]";
}

// The pointer leads into the parsed document and is valid only as long as that lives;
// readRequest() holds the document until the reading is done.
Read<const Value*> required(const Value& object, const std::string& path, std::string_view key) {
  const Value* v = object.find(key);
  if (v == nullptr) return problem(member(path, key), "missing");
  return v;
}

Read<std::string> text(const Value& v, const std::string& path) {
  if (!v.is_string()) return problem(path, "expected a string");
  // A copy, so the result does not depend on the parsed document.
  return std::string(v.text());
}

// Tells an absent member from one of the wrong type; both problems carry the member's path.
Read<std::string> textMember(const Value& object, const std::string& path, std::string_view key) {
  auto v = required(object, path, key);
  if (!v) return std::unexpected(v.error());
  return text(**v, member(path, key));
}

// The wrong type and a bad encoding get different messages.
Read<Bytes> bytes(const Value& v, const std::string& path) {
  if (!v.is_string()) return problem(path, "expected a base64url string");
  auto decoded = nb_base::base64url_decode(v.text());
  if (!decoded) return problem(path, "not base64url without padding");
  return std::move(*decoded);
}

Read<Bytes> bytesMember(const Value& object, const std::string& path, std::string_view key) {
  auto v = required(object, path, key);
  if (!v) return std::unexpected(v.error());
  return bytes(**v, member(path, key));
}

// An absent list is empty.
Read<std::vector<Bytes>> bytesList(const Value& object, const std::string& path,
                                   std::string_view key) {
  std::vector<Bytes> out;
  const Value* v = object.find(key);
  if (v == nullptr) return out;
  const std::string at = member(path, key);
  if (!v->is_array()) return problem(at, "expected an array");
  for (std::size_t i = 0; i < v->items().size(); ++i) {
    auto b = bytes(v->items()[i], element(at, i));
    // One bad element rejects the whole list. The path names it, for instance
    // "requestParameters.allowedCredentials[1]".
    if (!b) return std::unexpected(b.error());
    out.push_back(std::move(*b));
  }
  return out;
}

Read<ServiceIdentifier> serviceIdentifier(const Value& v, const std::string& path) {
  if (!v.is_object()) return problem(path, "expected an object");
  auto identifier = textMember(v, path, "identifier");
  if (!identifier) return std::unexpected(identifier.error());
  auto type = textMember(v, path, "type");
  if (!type) return std::unexpected(type.error());
  // Starts as a domain and changes only for "url". Any other word is refused below, so the
  // starting value never hides an unknown type.
  ServiceIdentifier out{std::move(*identifier), ServiceIdentifier::Type::domain};
  if (*type == "url") {
    out.type = ServiceIdentifier::Type::url;
  } else if (*type != "domain") {
    return problem(member(path, "type"), "expected \"domain\" or \"url\"");
  }
  return out;
}

Read<ServiceIdentifier> serviceIdentifierMember(const Value& object, const std::string& path) {
  auto v = required(object, path, "serviceIdentifier");
  if (!v) return std::unexpected(v.error());
  return serviceIdentifier(**v, member(path, "serviceIdentifier"));
}

Read<CredentialIdentity> identity(const Value& v, const std::string& path) {
  if (!v.is_object()) return problem(path, "expected an object");
  auto kind = textMember(v, path, "kind");
  if (!kind) return std::unexpected(kind.error());
  // Optional for each kind of identity: absent leaves it empty, but when present it must be a
  // string.
  std::string record;
  if (const Value* r = v.find("recordIdentifier")) {
    auto t = text(*r, member(path, "recordIdentifier"));
    if (!t) return std::unexpected(t.error());
    record = std::move(*t);
  }
  // The kind decides which members are required. Members that belong to another kind are not
  // looked at and cause no problem.
  if (*kind == "password") {
    auto service = serviceIdentifierMember(v, path);
    if (!service) return std::unexpected(service.error());
    auto user = textMember(v, path, "user");
    if (!user) return std::unexpected(user.error());
    return PasswordIdentity{std::move(*service), std::move(*user), std::move(record)};
  }
  if (*kind == "oneTimeCode") {
    auto service = serviceIdentifierMember(v, path);
    if (!service) return std::unexpected(service.error());
    auto label = textMember(v, path, "label");
    if (!label) return std::unexpected(label.error());
    return OneTimeCodeIdentity{std::move(*service), std::move(*label), std::move(record)};
  }
  if (*kind == "passkey") {
    auto rp = textMember(v, path, "relyingPartyIdentifier");
    if (!rp) return std::unexpected(rp.error());
    auto user = textMember(v, path, "userName");
    if (!user) return std::unexpected(user.error());
    auto credential = bytesMember(v, path, "credentialID");
    if (!credential) return std::unexpected(credential.error());
    auto handle = bytesMember(v, path, "userHandle");
    if (!handle) return std::unexpected(handle.error());
    return PasskeyIdentity{std::move(*rp), std::move(*user), std::move(*credential),
                           std::move(*handle), std::move(record)};
  }
  // Only an unknown kind gets here, since each branch above returns.
  return problem(member(path, "kind"), "expected \"password\", \"oneTimeCode\" or \"passkey\"");
}

Read<CredentialRequest> credentialRequest(const Value& v, const std::string& path) {
  if (!v.is_object()) return problem(path, "expected an object");
  CredentialRequest out;
  auto type = required(v, path, "type");
  if (!type) return std::unexpected(type.error());
  const auto number = (*type)->as_i64();
  // Both tests are needed: a number for which as_i64() gives no value is refused just like a value
  // that is no number.
  if (!(*type)->is_number() || !number) return problem(member(path, "type"), "expected an integer");
  out.type = *number;
  auto who = required(v, path, "identity");
  if (!who) return std::unexpected(who.error());
  auto id = identity(**who, member(path, "identity"));
  if (!id) return std::unexpected(id.error());
  out.credentialIdentity = std::move(*id);
  // Only passkey requests carry a client-data hash.
  if (const Value* hash = v.find("clientDataHash")) {
    // Without the hash out.passkey stays unset, and the algorithms and excluded credentials are
    // not read at all.
    CredentialRequest::Passkey passkey;
    auto h = bytes(*hash, member(path, "clientDataHash"));
    if (!h) return std::unexpected(h.error());
    passkey.clientDataHash = std::move(*h);
    // An absent list leaves supportedAlgorithms empty; a present one must be an array of integers
    // throughout.
    if (const Value* algorithms = v.find("supportedAlgorithms")) {
      const std::string at = member(path, "supportedAlgorithms");
      if (!algorithms->is_array()) return problem(at, "expected an array");
      for (std::size_t i = 0; i < algorithms->items().size(); ++i) {
        const auto n = algorithms->items()[i].as_i64();
        if (!algorithms->items()[i].is_number() || !n) {
          return problem(element(at, i), "expected an integer");
        }
        passkey.supportedAlgorithms.push_back(*n);
      }
    }
    auto excluded = bytesList(v, path, "excludedCredentials");
    if (!excluded) return std::unexpected(excluded.error());
    passkey.excludedCredentials = std::move(*excluded);
    out.passkey = std::move(passkey);
  }
  return out;
}

// Identifier and hash are required, while the allowed credentials may be absent and are then
// empty.
Read<PasskeyRequestParameters> parameters(const Value& v, const std::string& path) {
  if (!v.is_object()) return problem(path, "expected an object");
  auto rp = textMember(v, path, "relyingPartyIdentifier");
  if (!rp) return std::unexpected(rp.error());
  auto hash = bytesMember(v, path, "clientDataHash");
  if (!hash) return std::unexpected(hash.error());
  auto allowed = bytesList(v, path, "allowedCredentials");
  if (!allowed) return std::unexpected(allowed.error());
  return PasskeyRequestParameters{std::move(*rp), std::move(*hash), std::move(*allowed)};
}

Read<Request> request(const Value& top) {
  if (!top.is_object()) return problem("request", "expected a JSON object");
  // The empty path makes the problem read "entry: missing".
  auto name = textMember(top, "", "entry");
  if (!name) return std::unexpected(name.error());
  Request out;
  std::size_t index = 0;
  while (index < kEntryNames.size() && kEntryNames[index] != *name)
    ++index;
  // The scan ran to the end, so no name was equal; the comparison is exact, including case.
  if (index == kEntryNames.size()) return problem("entry", "not an entry point of this program");
  // "prepareOneTimeCodeCredentialList" is at index 2 and becomes entry 3.
  out.entry = static_cast<Entry>(index + 1);

  const int number = static_cast<int>(out.entry);
  // Entries 1 to 3 present a list and need the services it is for. The array must be there but may
  // be empty.
  if (number <= 3) {
    auto list = required(top, "", "serviceIdentifiers");
    if (!list) return std::unexpected(list.error());
    if (!(*list)->is_array()) return problem("serviceIdentifiers", "expected an array");
    for (std::size_t i = 0; i < (*list)->items().size(); ++i) {
      auto s = serviceIdentifier((*list)->items()[i], element("serviceIdentifiers", i));
      if (!s) return std::unexpected(s.error());
      out.serviceIdentifiers.push_back(std::move(*s));
    }
  }
  // Entry 2 needs these parameters on top of the service list read above.
  if (out.entry == Entry::prepareCredentialListWithPasskeys) {
    auto p = required(top, "", "requestParameters");
    if (!p) return std::unexpected(p.error());
    auto read = parameters(**p, "requestParameters");
    if (!read) return std::unexpected(read.error());
    out.requestParameters = std::move(*read);
  }
  // Entries 4 to 6 act on a single credential request. Entry 7, the configuration, falls through
  // every test and needs nothing but its name.
  if (number >= 4 && number <= 6) {
    auto r = required(top, "", "request");
    if (!r) return std::unexpected(r.error());
    auto read = credentialRequest(**r, "request");
    if (!read) return std::unexpected(read.error());
    out.request = std::move(*read);
  }
  return out;
}

// Binary values go out as base64url text, the encoding that bytes() reads.
void bytesField(json::Writer& w, std::string_view key, const Bytes& b) {
  w.key(key);
  w.string(nb_base::base64url_encode(b));
}

}  // namespace

std::expected<Request, std::string> readRequest(std::string_view text) {
  // Tested before parsing, so oversized text never reaches the parser. The message spells out the
  // limit and has to change together with kMaxRequestSize.
  if (text.size() > kMaxRequestSize) return std::unexpected("the request is larger than 1 MiB");
  auto value = json::parse(text);
  if (!value) return std::unexpected("the request is not JSON: " + value.error().to_string());
  auto read = request(*value);
  // The caller gets the plain text; Problem stays inside this unit.
  if (!read) return std::unexpected(std::move(read.error().text));
  return std::move(*read);
}

// Needs an entry from 1 to 7: zero would wrap round to a huge index.
std::string_view entryName(Entry entry) {
  return kEntryNames[static_cast<std::size_t>(entry) - 1];
}

SecretString answerLine(const PasswordCredential& credential) {
  json::Writer w;
  w.begin_object();
  w.key("complete");
  w.string("password");
  w.key("user");
  w.string(credential.user);
  w.key("password");
  w.string(credential.password.view());
  w.end_object();
  // The finished text contains the password, so it leaves the writer as a SecretString and not as
  // a plain string.
  return w.take_secret();
}

// The code is handled like a password: read through a view and returned as a SecretString.
SecretString answerLine(const OneTimeCodeCredential& credential) {
  json::Writer w;
  w.begin_object();
  w.key("complete");
  w.string("oneTimeCode");
  w.key("code");
  w.string(credential.code.view());
  w.end_object();
  return w.take_secret();
}

// The relying party is written as text and the four binary fields and the user handle through
// bytesField(). The "complete" member comes first and tells the reader which kind of answer
// follows.
std::string answerLine(const PasskeyAssertionCredential& credential) {
  json::Writer w;
  w.begin_object();
  w.key("complete");
  w.string("assertion");
  bytesField(w, "userHandle", credential.userHandle);
  w.key("relyingParty");
  w.string(credential.relyingParty);
  bytesField(w, "signature", credential.signature);
  bytesField(w, "clientDataHash", credential.clientDataHash);
  bytesField(w, "authenticatorData", credential.authenticatorData);
  bytesField(w, "credentialID", credential.credentialID);
  w.end_object();
  return w.take_string();
}

// Carries the attestation object where an assertion has the signature and authenticator data.
std::string answerLine(const PasskeyRegistrationCredential& credential) {
  json::Writer w;
  w.begin_object();
  w.key("complete");
  w.string("registration");
  w.key("relyingParty");
  w.string(credential.relyingParty);
  bytesField(w, "clientDataHash", credential.clientDataHash);
  bytesField(w, "credentialID", credential.credentialID);
  bytesField(w, "attestationObject", credential.attestationObject);
  w.end_object();
  return w.take_string();
}

// There is no data to add, so the line is a constant.
std::string configurationLine() {
  return R"({"complete":"configuration"})";
}

// A number needs no escaping, so the text is put together directly: code 1 gives {"cancel":1}.
std::string cancelLine(int code) {
  return R"({"cancel":)" + std::to_string(code) + "}";
}

}  // namespace nb_autofill
