/*
 * Decides whether a passkey registration may go ahead and lists the passkeys that belong to one
 * vault item. The registration check does not normalize the RP ID, so a caller should pass it
 * through normalizedRPID first.
 */
#include "nb_kit_platform/passkey_rules.hpp"

#include <algorithm>

#include "nb_base/unicode.hpp"
#include "text.hpp"

namespace nb_kit_platform {
namespace PasskeyRules {

std::string normalizedRPID(std::string_view rpID) {
  const std::string_view trimmed = detail::trimBlanks(rpID);
  // If lowercasing yields no value, the trimmed text is kept as it is and left for isValidRPID to
  // judge.
  return nb_base::to_lower(trimmed).value_or(std::string(trimmed));
}

// Accepts lowercase ASCII only: "example.com" and "localhost" pass, while "Example.com", "a..b"
// and "-a.com" do not.
bool isValidRPID(std::string_view rpID) {
  if (rpID.empty() || rpID.size() > 253) return false;
  if (rpID.find("..") != std::string_view::npos) return false;
  const auto edge = [](char c) { return c == '.' || c == '-'; };
  if (edge(rpID.front()) || edge(rpID.back())) return false;
  return std::all_of(rpID.begin(), rpID.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

std::optional<RegistrationRefusal> checkRegistration(
    std::string_view rpID, std::span<const std::uint8_t> userHandle,
    std::span<const std::uint8_t> clientDataHash, std::span<const std::int64_t> supportedAlgorithms,
    std::span<const nb_kit::PasskeySummary> existing) {
  // The first failing check decides the answer, so a malformed request is reported as such even if
  // a passkey already exists.
  if (!isValidRPID(rpID)) return RegistrationRefusal::invalidRequest;
  if (userHandle.empty() || userHandle.size() > 64) return RegistrationRefusal::invalidRequest;
  if (clientDataHash.size() != 32) return RegistrationRefusal::invalidRequest;
  // An empty list places no limit on the algorithm; otherwise es256 must be in it.
  if (!supportedAlgorithms.empty() &&
      std::find(supportedAlgorithms.begin(), supportedAlgorithms.end(), es256) ==
          supportedAlgorithms.end()) {
    return RegistrationRefusal::unsupportedAlgorithm;
  }
  // One entry is enough to refuse, so the caller must pass only passkeys that conflict with this
  // registration.
  if (!existing.empty()) return RegistrationRefusal::alreadyRegistered;
  return std::nullopt;
}

}  // namespace PasskeyRules

// The item ID is a copy because it is used after the suspension; the vault is a reference and must
// outlive the task.
nb_kit::Task<nb_kit::Result<std::vector<nb_kit::PasskeySummary>>> passkeysInItem(
    nb_kit::VaultService& vault, std::string itemID) {
  auto all = co_await vault.listPasskeys();
  if (!all) co_return std::unexpected(all.error());
  std::vector<nb_kit::PasskeySummary> out;
  for (auto& p : *all) {
    if (p.itemID == itemID) out.push_back(std::move(p));
  }
  // A stable sort keeps the vault's own order for passkeys with equal creation times.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
  co_return out;
}

}  // namespace nb_kit_platform
