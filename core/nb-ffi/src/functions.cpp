/*
 * Answers the calls that need no open core: setup payloads, passwords, URL matching, one-time
 * codes and fixed lists. Each function hands its plain arguments to the model or sync module and
 * converts the answer to the interface's types. No state is kept between calls, so their order
 * does not matter. Module errors pass through CoreError::from, except in totp_code, which reports
 * a secret it cannot parse as Invalid.
 */
#include "nb_ffi/functions.hpp"

#include "nb_model/generator.hpp"
#include "nb_model/item.hpp"
#include "nb_model/passkey.hpp"
#include "nb_model/totp.hpp"
#include "nb_model/url_match.hpp"
#include "nb_sync/setup_code.hpp"
#include "nb_sync/transport.hpp"

namespace nb_ffi {

std::vector<std::string> app_themes() {
  return {"spruce", "ocean", "violet", "rose", "crimson", "amber", "graphite"};
}

std::string core_version() {
  return "1.0.0";
}

std::expected<SecretString, CoreError> encode_setup_payload(const SetupInfo& info) {
  auto payload = nb_sync::onboarding::from_info(info);
  if (!payload) return std::unexpected(CoreError::from(payload.error()));
  auto code = payload->encode();
  if (!code) return std::unexpected(CoreError::from(code.error()));
  return std::move(*code);
}

SecretString generate_password(std::uint32_t length, bool symbols) {
  nb_model::PasswordOptions options;
  options.length = length;
  options.symbols = symbols;
  // Fixed here; the interface offers callers no way to turn it off.
  options.avoid_ambiguous = true;
  return nb_model::generate_password(options);
}

std::string nimbrale_aaguid() {
  return nb_model::aaguid().to_string();
}

MatchLevelDto match_url(std::string_view item_url, std::string_view page_url) {
  // Interface enumerations start at 1 and the model's at 0, so level 0 becomes 1. Both must list
  // their levels in the same order.
  return static_cast<MatchLevelDto>(
      static_cast<int>(nb_model::matching::match_url(item_url, page_url)) + 1);
}

std::expected<SetupInfo, CoreError> parse_setup_payload(std::string_view payload) {
  auto parsed = nb_sync::onboarding::SetupPayload::parse(payload);
  if (!parsed) return std::unexpected(CoreError::from(parsed.error()));
  return nb_sync::onboarding::to_info(std::move(*parsed));
}

std::string sign_in_provider_name(std::string_view id) {
  return std::string(nb_model::provider_name(id));
}

std::vector<SignInProvider> sign_in_providers() {
  std::vector<SignInProvider> out;
  for (const auto& p : nb_model::sign_in_providers)
    out.push_back({std::string(p.id), std::string(p.name)});
  return out;
}

std::expected<std::string, CoreError> spki_pin_for_certificate(
    std::span<const std::uint8_t> cert_der) {
  auto pin = nb_sync::transport::spki_pin_of(cert_der);
  if (!pin) return std::unexpected(CoreError::from(pin.error()));
  return std::move(*pin);
}

std::expected<TotpCode, CoreError> totp_code(std::string_view secret_or_uri,
                                             std::uint64_t unix_time) {
  auto totp = nb_model::Totp::parse(secret_or_uri);
  if (!totp)
    return std::unexpected(CoreError::invalid(std::string(nb_model::message(totp.error()))));
  std::string code = totp->code_at(unix_time);
  // The middle value is the seconds left. With a period of 30, time 59 leaves 30 - 29 = 1 and time
  // 60 leaves 30, so it is never 0.
  TotpCode out{SecretString(code), totp->period - unix_time % totp->period, totp->period};
  // SecretString took a copy, so the plain string has to be cleared by hand.
  nb_base::wipe(code.data(), code.size());
  return out;
}

}  // namespace nb_ffi
