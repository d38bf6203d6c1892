// Passkeys of the in-memory service: P-256 keys held in memory, WebAuthn authenticator data,
// and a plain marker in place of an attestation statement.
#include <algorithm>
#include <chrono>

#include "draw.hpp"
#include "nb_base/hash.hpp"
#include "service_state.hpp"

namespace nb_kit_memory {
namespace {

constexpr std::uint8_t kFlagsAssertion =
    0x1D;  // user present, verified, backup eligible, backed up
// 0x5D is the assertion value 0x1D plus 0x40, the bit that tells a reader that credential data
// follows the counter. Data built with this value must have that block appended, as createPasskey
// does; passkeyAssertion uses the other value and appends none.
constexpr std::uint8_t kFlagsRegistration = 0x5D;  // and attested credential data
constexpr std::string_view kAttestationMarker = "mock-none";

bool validRPID(std::string_view rpID) {
  return nb_model::validate_rp_id(rpID).has_value();
}

// SHA-256 of the relying-party id, the flags, a signature counter that stays 0.
Bytes authenticatorData(std::string_view rpID, std::uint8_t flags) {
  // The result is 32 hash bytes, 1 flags byte and 4 counter bytes, so 37 bytes in this fixed
  // order. createPasskey relies on the length, because its credential data has to start at offset
  // 37.
  const auto hash = nb_base::sha256(nb_base::as_bytes(rpID));
  Bytes out(hash.begin(), hash.end());
  out.push_back(flags);
  // A counter that is zero in both registration and assertion tells a relying party not to expect
  // it to grow, so no count has to be stored per passkey.
  out.insert(out.end(), 4, 0x00);
  return out;
}

std::int64_t seconds(nb_kit::Date date) {
  return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
}

// Builds the public view of a stored passkey. The signing key is left out, and the credential ID
// is passed separately because it is the map key and not part of the value.
nb_kit::PasskeySummary summaryOf(const Bytes& credentialID, const MockPasskey& passkey) {
  return {.itemID = passkey.itemID,
          .credentialID = credentialID,
          .rpID = passkey.rpID,
          .userHandle = passkey.userHandle,
          .userName = passkey.userName,
          .createdAt = passkey.createdAt};
}

}  // namespace

// Generates a key pair, picks the login item that will carry it, drops the passkey it replaces,
// and builds the registration answer before storing the key. All refusals return before items,
// passkeyStore or dirty are touched, so a rejected request leaves the vault as it was.
Result<nb_kit::PasskeyRegistration> MockVaultService::State::createPasskey(
    const std::string& rpID, const Bytes& userHandle, const std::string& userName,
    const Bytes& clientDataHash, const std::optional<std::string>& itemID) {
  if (auto ok = unlockedAccount(); !ok) return std::unexpected(ok.error());
  // The hash must have SHA-256 length, but nothing here signs it: the plain marker stands where a
  // signed statement would be.
  if (clientDataHash.size() != 32) return invalid("client data hash");
  // A user handle holds 1 to 64 bytes, the WebAuthn limit, so both an empty one and one of 65
  // bytes are refused.
  if (!validRPID(rpID) || userHandle.empty() || userHandle.size() > 64)
    return invalid("passkey request");

  // The key first: once the vault changes, nothing fails.
  auto generated = nb_model::generate(rpID, userHandle, userName, seconds(now()));
  if (!generated) return invalid("passkey request");
  auto key = nb_model::decode_signing_key(generated->private_key);
  auto spki = nb_model::registration(*generated);
  // Both conversions are checked together here because their results are dereferenced without a
  // test further down.
  if (!key || !spki) return invalid("internal error");

  Bytes credentialID(16);
  drawOrAbort(environment, credentialID);

  std::string carrier;
  if (itemID) {
    // An item named by the caller takes precedence over any match by user. It has to exist and be
    // a login, and both refusals still come before the first change.
    const auto found = items.find(*itemID);
    if (found == items.end()) return fail(Kind::notFound);
    if (found->second.kind != nb_kit::ItemKind::login)
      return invalid("passkeys can only be added to login items");
    carrier = *itemID;
  } else if (const auto same = std::find_if(passkeyStore.begin(), passkeyStore.end(),
                                            [&](const auto& entry) {
                                              // Without a named item, an earlier passkey for the
                                              // same site and user decides the carrier.
                                              // Registering handle 01 at example.com twice
                                              // therefore reuses one login item instead of adding
                                              // a second.
                                              return entry.second.rpID == rpID &&
                                                     entry.second.userHandle == userHandle;
                                            });
             same != passkeyStore.end()) {
    carrier = same->second.itemID;
  } else {
    nb_kit::ItemDetail login;
    login.id = upperUuid(environment);
    login.kind = nb_kit::ItemKind::login;
    login.title = rpID;
    if (!userName.empty()) login.username = userName;
    login.urls = {"https://" + rpID};
    login.modifiedAt = now();
    // The id is copied out before login is moved into the map, since it serves as the map key and
    // is needed for the rest of the method.
    carrier = login.id;
    items.emplace(carrier, std::move(login));
  }
  nb_kit::ItemDetail& item = items.at(carrier);
  // Only a missing or empty username is filled in; one that the item already has is kept even when
  // it differs from the passkey's.
  if ((!item.username || item.username->empty()) && !userName.empty()) item.username = userName;

  // A carrier holds at most one passkey per site and user, so the older one goes. A passkey for
  // the same user on a different item does not match and stays.
  std::erase_if(passkeyStore, [&](const auto& entry) {
    return entry.second.itemID == carrier && entry.second.rpID == rpID &&
           entry.second.userHandle == userHandle;
  });

  nb_kit::PasskeyRegistration out;
  out.itemID = carrier;
  out.credentialID = credentialID;
  out.cosePublicKey = nb_model::cose_key(key->public_point);
  out.publicKeySPKI = std::move(spki->public_key_spki);
  out.authenticatorData = authenticatorData(rpID, kFlagsRegistration);
  out.authenticatorData.insert(out.authenticatorData.end(), 16, 0x00);  // authenticator model
  // The ID length is two bytes, high byte first: 00 10 for 16 bytes. The COSE key thus starts at
  // offset 37 + 16 + 2 + 16 = 71.
  out.authenticatorData.push_back(0x00);
  out.authenticatorData.push_back(static_cast<std::uint8_t>(credentialID.size()));
  out.authenticatorData.insert(out.authenticatorData.end(), credentialID.begin(),
                               credentialID.end());
  out.authenticatorData.insert(out.authenticatorData.end(), out.cosePublicKey.begin(),
                               out.cosePublicKey.end());
  // The marker's 9 bytes come first and the raw authenticator data follows from offset 9. This is
  // not a CBOR attestation object, so a standard parser will not read it.
  out.attestationObject.assign(kAttestationMarker.begin(), kAttestationMarker.end());
  out.attestationObject.insert(out.attestationObject.end(), out.authenticatorData.begin(),
                               out.authenticatorData.end());

  // The key is moved away here, so its public point has to be read before this step, as the COSE
  // encoding above does.
  passkeyStore.insert_or_assign(credentialID, MockPasskey{.itemID = carrier,
                                                          .rpID = rpID,
                                                          .userHandle = userHandle,
                                                          .userName = userName,
                                                          .key = std::move(*key),
                                                          .createdAt = now()});
  item.modifiedAt = now();
  dirty.insert(carrier);
  return out;
}

Result<std::vector<nb_kit::PasskeySummary>> MockVaultService::State::passkeysForRP(
    const std::string& rpID, const std::vector<Bytes>& allowCredentials) const {
  if (auto ok = unlockedAccount(); !ok) return std::unexpected(ok.error());
  if (!validRPID(rpID)) return invalid("rp id");
  std::vector<nb_kit::PasskeySummary> out;
  for (const auto& [credentialID, passkey] : passkeyStore) {
    if (passkey.rpID != rpID) continue;
    // An empty allow list means no restriction. A non-empty one keeps only the credentials it
    // names, and IDs unknown to the store are ignored.
    if (!allowCredentials.empty() && std::find(allowCredentials.begin(), allowCredentials.end(),
                                               credentialID) == allowCredentials.end())
      continue;
    out.push_back(summaryOf(credentialID, passkey));
  }
  // Sorted by user name, and for equal names the newest passkey comes first.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.userName != b.userName) return a.userName < b.userName;
    return a.createdAt > b.createdAt;
  });
  return out;
}

Result<nb_kit::PasskeyAssertion> MockVaultService::State::passkeyAssertion(
    const Bytes& credentialID, const std::string& rpID, const Bytes& clientDataHash) const {
  if (auto ok = unlockedAccount(); !ok) return std::unexpected(ok.error());
  if (clientDataHash.size() != 32) return invalid("client data hash");
  const auto found = passkeyStore.find(credentialID);
  // A passkey of another site gets the same notFound as an unknown ID, so a credential is never
  // used for a site it was not made for.
  if (found == passkeyStore.end() || found->second.rpID != rpID) return fail(Kind::notFound);
  const MockPasskey& passkey = found->second;
  nb_kit::PasskeyAssertion out;
  out.itemID = passkey.itemID;
  out.credentialID = credentialID;
  out.rpID = rpID;
  out.userHandle = passkey.userHandle;
  out.userName = passkey.userName;
  out.authenticatorData = authenticatorData(rpID, kFlagsAssertion);
  // The signed message is the authenticator data followed by the hash, 37 + 32 = 69 bytes.
  // WebAuthn verifiers rebuild exactly this order, so swapping the parts would make every
  // signature fail.
  Bytes signed_bytes = out.authenticatorData;
  signed_bytes.insert(signed_bytes.end(), clientDataHash.begin(), clientDataHash.end());
  out.signature = nb_model::sign_der(passkey.key, signed_bytes);
  return out;
}

Result<std::vector<nb_kit::PasskeySummary>> MockVaultService::State::listPasskeys() const {
  if (auto ok = unlockedAccount(); !ok) return std::unexpected(ok.error());
  std::vector<nb_kit::PasskeySummary> out;
  out.reserve(passkeyStore.size());
  // The order is that of the map, ascending by credential ID bytes, unlike the name order of
  // passkeysForRP.
  for (const auto& [credentialID, passkey] : passkeyStore)
    out.push_back(summaryOf(credentialID, passkey));
  return out;
}

Result<void> MockVaultService::State::deletePasskey(const Bytes& credentialID) {
  if (auto ok = unlockedAccount(); !ok) return ok;
  const auto found = passkeyStore.find(credentialID);
  if (found == passkeyStore.end()) return fail(Kind::notFound);
  // The item is marked before the erase because found is invalid afterwards. The login item itself
  // stays.
  dirty.insert(found->second.itemID);
  passkeyStore.erase(found);
  return {};
}

}  // namespace nb_kit_memory
