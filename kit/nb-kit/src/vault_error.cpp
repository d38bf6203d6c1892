/*
 * Turns a vault error into the sentence shown to the user. The kind selects the text; only an
 * invalid-input message and a server status are worked into it, and the other kinds have fixed
 * wording. The caller's message is given a capital and a full stop here, so it should come without
 * the stop.
 */
#include "nb_kit/vault_error.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "nb_base/unicode.hpp"

namespace nb_kit {
namespace {

// The first character in its full upper-case form ("ß" becomes "SS"), the rest unchanged.
std::string capitalised(const std::string& text) {
  // Text that is empty or not UTF-8 comes back unchanged, since the step below needs a well-formed
  // first character.
  if (text.empty() || !nb_base::is_valid_utf8(text)) return text;
  std::size_t end = 0;
  UChar32 c;
  // Moves end past the first character, which may take one to four bytes.
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), end, text.size(), c);
  icu::UnicodeString first(c);
  // The root locale keeps the result the same everywhere; under Turkish rules "i" would become a
  // dotted capital.
  first.toUpper(icu::Locale::getRoot());
  std::string out;
  first.toUTF8String(out);
  out.append(text, end);
  return out;
}

}  // namespace

std::string VaultError::errorDescription() const {
  switch (kind_) {
    case Kind::invalid:
      // An empty message leaves just ".".
      return capitalised(message_) + ".";
    case Kind::integrityAlarm:
      return "Nimbrale detected that your server sent an older or altered copy of your vault, "
             "which could mean it was tampered with. Syncing has stopped to protect your data. "
             "The copy on this device is unchanged and still usable. Check your server before "
             "syncing again.";
    case Kind::server:
      // 429 is the HTTP status for too many requests, so it gets advice instead of a number.
      if (status_ == 429) return "Too many sign-in attempts. Wait a minute, then try again.";
      return "The server returned an error (" + std::to_string(status_) + ").";
    case Kind::locked:
      return "The vault is locked.";
    case Kind::noAccount:
      return "No vault on this device yet.";
    case Kind::badCredentials:
      return "Wrong master password or Secret Key.";
    case Kind::notFound:
      return "Item not found.";
    case Kind::biometricsUnavailable:
      return "Biometric unlock is not set up. Use your master password.";
    case Kind::cancelled:
      return "Cancelled.";
    case Kind::notConfigured:
      return "No sync server is set up on this device.";
    case Kind::notAuthenticated:
      return "Sign in to your server again with your master password.";
    case Kind::pendingApproval:
      return "Approve this device from one of your other devices.";
    case Kind::deviceRevoked:
      return "This device was removed from your account. Set it up again.";
    case Kind::pinMismatch:
      return "The server's certificate does not match the pinned key. Syncing stopped because "
             "someone may be intercepting the connection. Check your server and its pins before "
             "trying again.";
    case Kind::network:
      return "The server could not be reached.";
  }
  // Reached by a kind that no case names.
  return {};
}

}  // namespace nb_kit
