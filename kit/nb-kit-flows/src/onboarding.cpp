/*
 * Sorts onboarding texts by their link prefix, picks the first one of a wanted kind, and words
 * vault errors and setup data as text. The functions keep no state; first() relies on classify()
 * for the kind, and both trim through the same helper.
 */
#include "nb_kit_flows/onboarding.hpp"

#include <QUrl>

#include "nb_base/unicode.hpp"

namespace nb_kit_flows {
namespace {

std::string_view trimmed(std::string_view text) {
  return nb_base::trim_white_space(text);
}

}  // namespace

OnboardingCode classify(std::string_view text) {
  const std::string lower = nb_base::to_lower(trimmed(text)).value_or(std::string());
  if (lower.starts_with("nimbrale://setup/")) return OnboardingCode::setup;
  if (lower.starts_with("nimbrale://join/")) return OnboardingCode::join;
  return OnboardingCode::unknown;
}

std::optional<std::string> first(OnboardingCode kind, const std::vector<std::string>& texts) {
  for (const auto& text : texts) {
    if (classify(text) == kind) return std::string(trimmed(text));
  }
  return std::nullopt;
}

namespace OnboardingMessages {

std::string describe(const nb_kit::VaultError& error) {
  using Kind = nb_kit::VaultError::Kind;
  if (error.is(Kind::server) && error.status() == 429) {
    return "Too many attempts. Wait a minute, then try again.";
  }
  if (error.is(Kind::server) && error.status() == 409) {
    return "Another device already answered this code. Show a new code on the computer.";
  }
  // Replaces the general description, which names the Secret Key as well.
  if (error.is(Kind::badCredentials)) return "Wrong master password.";
  if (error.is(Kind::notFound)) return std::string(joinExpired);
  return error.errorDescription();
}

}  // namespace OnboardingMessages

std::string serverHost(const nb_kit::SetupInfo& setup) {
  const QUrl url(QString::fromStdString(setup.serverURL), QUrl::StrictMode);
  if (url.isValid() && !url.host().isEmpty()) {
    return url.host(QUrl::FullyEncoded).toStdString();
  }
  return setup.serverURL;
}

std::string description(const nb_kit::SetupInfo& setup) {
  // The Secret Key and the ticket must stay out of this text; for the ticket it tells only whether
  // there is one.
  return "SetupInfo(server: " + setup.serverURL +
         ", pins: " + std::to_string(setup.spkiPins.size()) + ", account: " + setup.accountID +
         ", secretKey: <redacted>, ticket: " + (setup.ticket ? "<redacted>" : "none") + ")";
}

}  // namespace nb_kit_flows
