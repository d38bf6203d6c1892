// The passkey, onboarding and import records of VaultService's signatures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nb_kit/model.hpp"

namespace nb_kit {

// ---- passkeys ----

struct PasskeySummary {
  // The id of the item that holds the passkey, the same id that item() and save() use.
  std::string itemID;
  // Raw bytes, not base64 text. This is the value passkeyAssertion() and deletePasskey() take to
  // name one passkey.
  Bytes credentialID;
  std::string rpID;
  Bytes userHandle;
  std::string userName;
  Date createdAt{};
  // Strings here are compared byte by byte, unlike the records of model.hpp: a userName with a
  // precomposed "é" and one with a decomposed "é" make two summaries differ.
  friend bool operator==(const PasskeySummary&, const PasskeySummary&) = default;
};

// The answer of createPasskey(). The public key comes in two encodings, COSE for the WebAuthn
// structures and SPKI for callers that want a plain key; the private key is not part of it.
struct PasskeyRegistration {
  std::string itemID;
  Bytes credentialID;
  Bytes cosePublicKey;
  Bytes publicKeySPKI;
  Bytes authenticatorData;
  Bytes attestationObject;
  friend bool operator==(const PasskeyRegistration&, const PasskeyRegistration&) = default;
};

// The answer of passkeyAssertion(). In WebAuthn the signature covers authenticatorData followed by
// the client data hash, so both must reach the relying party byte for byte or verification fails.
struct PasskeyAssertion {
  std::string itemID;
  Bytes credentialID;
  std::string rpID;
  Bytes userHandle;
  std::string userName;
  Bytes authenticatorData;
  Bytes signature;
  friend bool operator==(const PasskeyAssertion&, const PasskeyAssertion&) = default;
};

// ---- onboarding ----

// What a setup code carries.
struct SetupInfo {
  std::string serverURL;
  std::vector<std::string> spkiPins;
  std::string accountID;
  SecretString secretKey;
  // Empty for a code without an enrolment ticket, so test it before use.
  std::optional<SecretString> ticket;
  friend bool operator==(const SetupInfo&, const SetupInfo&) = default;
};

// A setup code with a fresh enrolment ticket.
struct AddDevicePayload {
  SecretString payload;  // the setup code text
  // Kept beside the payload so that the ticket can be named to revokeEnrollmentTicket() without
  // parsing the code again.
  std::string ticketID;
  Date expiresAt{};
  friend bool operator==(const AddDevicePayload&, const AddDevicePayload&) = default;
};

// The join link a new device shows.
struct JoinSession {
  SecretString qr;
  Date expiresAt{};
  friend bool operator==(const JoinSession&, const JoinSession&) = default;
};

// The confirmation code once the approving device answered; the setup once it sent it.
struct JoinProgress {
  // While both fields are empty the approving device has not answered yet, and the caller goes on
  // polling with joinPoll().
  std::optional<std::string> code;
  std::optional<SetupInfo> setup;
  friend bool operator==(const JoinProgress&, const JoinProgress&) = default;
};

// What the approving device shows of the joining one.
struct JoinConfirm {
  std::string code;
  std::string deviceName;
  DevicePlatform platform = DevicePlatform::linux;
  std::string keyFingerprint;
  friend bool operator==(const JoinConfirm&, const JoinConfirm&) = default;
};

// ---- import ----

struct ImportFormat {
  enum class Kind : std::uint8_t { nimbraleEncrypted, onePux, csv };
  Kind kind = Kind::csv;
  SecretString passphrase;  // nimbraleEncrypted only

  static ImportFormat nimbraleEncrypted(SecretString passphrase) {
    return {Kind::nimbraleEncrypted, std::move(passphrase)};
  }
  // The passphrase stays empty for the unencrypted formats, so two onePux() values are equal; two
  // encrypted formats are equal only with equal passphrases.
  static ImportFormat onePux() { return {Kind::onePux, {}}; }
  static ImportFormat csv() { return {Kind::csv, {}}; }
  friend bool operator==(const ImportFormat&, const ImportFormat&) = default;
};

// Chosen for importCommit() alone. importPreview() does not take it, so a screen can show the
// number of duplicates first and ask afterwards.
enum class DuplicateHandling : std::uint8_t { skip, addSuffix };
// Written out by hand: a new enumerator must be added here too, or code that walks this list
// misses it.
inline constexpr DuplicateHandling kAllDuplicateHandlings[] = {DuplicateHandling::skip,
                                                               DuplicateHandling::addSuffix};
// "Skip duplicates", "Import as copies".
std::string_view label(DuplicateHandling handling);

// Carries no handle to the parsed data: importCommit() takes the bytes and the format again, so
// the caller keeps both until the user decides.
struct ImportPreview {
  std::int64_t total = 0;
  std::int64_t logins = 0;
  std::int64_t secureNotes = 0;
  std::int64_t cards = 0;
  std::int64_t identities = 0;
  std::int64_t duplicates = 0;
  std::int64_t attachmentsSkipped = 0;
  std::vector<std::string> warnings;
  friend bool operator==(const ImportPreview&, const ImportPreview&) = default;
};

struct ImportReport {
  std::int64_t imported = 0;
  std::int64_t skippedDuplicates = 0;
  std::int64_t renamedDuplicates = 0;
  std::int64_t attachmentsSkipped = 0;
  std::vector<std::string> warnings;
  std::vector<std::string> itemIDs;
  friend bool operator==(const ImportReport&, const ImportReport&) = default;
};

}  // namespace nb_kit
