/*
 * Writes and reads the text codes that carry a device's setup from one place to another. setupCode
 * and parseSetupPayload are a pair, as are joinLink and readJoinLink, so a field changed in a
 * writer must change in its reader too. sealBundle puts a setup code behind a prefix made from the
 * join secret, and openBundle takes that prefix off and hands the rest to parseSetupPayload.
 * Nothing here keeps state, and bad input comes back as an Invalid text.
 */
#include "codes.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "nb_base/hash.hpp"
#include "nb_base/unicode.hpp"
#include "url_parts.hpp"

namespace nb_kit_memory {
namespace {

constexpr std::size_t kMaxSetupCodeBytes = 512;
constexpr std::string_view kNotSetupCode = "not a Nimbrale setup code";
constexpr std::string_view kNotJoinCode = "not a Nimbrale join code";

// The value of the only item `name` that carries one; none when there is none.
std::expected<std::optional<std::string>, Invalid> singleQueryValue(
    std::string_view name, const std::vector<QueryItem>& items) {
  std::optional<std::string> found;
  for (const auto& item : items) {
    // An item without a value is skipped before the repeat check, so it neither counts as found
    // nor makes a later one a repeat.
    if (item.name != name || !item.value) continue;
    if (found) return std::unexpected("setup code: repeated " + std::string(name));
    found = item.value;
  }
  return found;
}

std::expected<std::string, Invalid> requiredValue(std::string_view name,
                                                  const std::vector<QueryItem>& items) {
  // The outer result is the repeat error, the inner optional is absence; only here does absence
  // become an error.
  auto value = singleQueryValue(name, items);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::unexpected(Invalid("setup code: missing field"));
  return std::move(**value);
}

// A join link's query item value: what a URL query may hold stays, "&", "=", "+" and "#" do not.
std::string queryValue(std::string_view text) {
  return percent_encode(text, "-._~!$'()*,;:@/?");
}

}  // namespace

std::string setupCode(const nb_kit::SetupInfo& info) {
  std::string code = "nimbrale://setup/v1?";
  auto add = [&code](std::string_view name, std::string_view value) {
    // Only the first field follows the "?" directly. This test relies on values being encoded with
    // no extra characters kept, so that no value can end in a bare "?".
    if (code.back() != '?') code.push_back('&');
    code.append(name).append("=").append(percent_encode(value, ""));
  };
  add("s", info.serverURL);
  add("a", info.accountID);
  add("k", info.secretKey.view());
  for (const auto& pin : info.spkiPins)
    add("p", pin);
  if (info.ticket) add("t", info.ticket->view());
  return code;
}

std::expected<nb_kit::SetupInfo, Invalid> parseSetupPayload(std::string_view text) {
  const std::string_view trimmed = nb_base::trim_white_space(text);
  // The limit applies after trimming: 512 bytes pass, 513 do not.
  if (trimmed.size() > kMaxSetupCodeBytes)
    return std::unexpected(Invalid("setup code is too long"));
  const auto url = UrlParts::parse(trimmed);
  if (!url || !url->scheme || !url->host || ascii_lower(*url->scheme) != "nimbrale" ||
      ascii_lower(*url->host) != "setup")
    return std::unexpected(Invalid(kNotSetupCode));
  // Checked after scheme and host, so a setup code with another path gets its own message instead
  // of "not a setup code".
  if (url->path != "/v1")
    return std::unexpected(Invalid("this code needs a newer version of Nimbrale"));

  const auto items = query_items(url->query.value_or(""));
  nb_kit::SetupInfo info;
  auto s = requiredValue("s", items);
  if (!s) return std::unexpected(std::move(s.error()));
  auto a = requiredValue("a", items);
  if (!a) return std::unexpected(std::move(a.error()));
  auto k = requiredValue("k", items);
  if (!k) return std::unexpected(std::move(k.error()));
  info.serverURL = std::move(*s);
  info.accountID = std::move(*a);
  info.secretKey = nb_kit::SecretString(*k);
  // Pins may repeat or be absent, and they keep their order in the code.
  for (const auto& item : items) {
    if (item.name == "p" && item.value) info.spkiPins.push_back(*item.value);
  }
  auto t = singleQueryValue("t", items);
  if (!t) return std::unexpected(std::move(t.error()));
  if (*t) info.ticket = nb_kit::SecretString(**t);
  return info;
}

std::string joinLink(const JoinLink& link) {
  return "nimbrale://join/v1?s=" + queryValue(link.serverURL) + "&r=" + queryValue(link.rid) +
         "&k=" + queryValue(link.publicKey) + "&c=" + queryValue(link.qrSecret);
}

std::expected<JoinLink, Invalid> readJoinLink(std::string_view text) {
  const auto url = UrlParts::parse(nb_base::trim_white_space(text));
  // An absent scheme or host compares unequal to the text and is refused as well. Unlike in
  // parseSetupPayload, letter case counts here.
  if (!url || url->scheme != "nimbrale" || url->host != "join" || !url->query)
    return std::unexpected(Invalid(kNotJoinCode));
  const auto items = query_items(*url->query);
  // The first item of each name counts; later repeats are ignored.
  auto first = [&items](std::string_view name) -> std::optional<std::string> {
    for (const auto& item : items) {
      // The first match decides even without a value, so the link is then refused although a later
      // repeat may have one.
      if (item.name == name) return item.value;
    }
    return std::nullopt;
  };
  auto s = first("s"), r = first("r"), k = first("k"), c = first("c");
  if (!s || !r || !k || !c) return std::unexpected(Invalid(kNotJoinCode));
  return JoinLink{std::move(*s), std::move(*r), std::move(*k), std::move(*c)};
}

// The same three inputs in the same order give the same code on both devices. The first four
// digest bytes, highest first, are reduced to six digits: 00 0F 42 47 is 1000007, which leaves 7
// and gives "000 007".
std::string confirmationCode(std::string_view rid, std::string_view publicKey,
                             std::string_view senderPub) {
  std::string joined;
  joined.append(rid).append("|").append(publicKey).append("|").append(senderPub);
  const auto digest = nb_base::sha256(nb_base::as_bytes(joined));
  const std::uint32_t head = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                             (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
  char digits[8];
  std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(head % 1'000'000));
  return std::string(digits, 3) + " " + std::string(digits + 3, 3);
}

std::string sealBundle(std::string_view qrSecret, const nb_kit::SetupInfo& info) {
  return "sealed:" + std::string(qrSecret) + ":" + setupCode(info);
}

std::expected<nb_kit::SetupInfo, Invalid> openBundle(std::string_view bundle,
                                                     std::string_view qrSecret) {
  // The closing ":" is part of the match, so the secret "abc" does not open a bundle made with
  // "abcd".
  const std::string prefix = "sealed:" + std::string(qrSecret) + ":";
  if (!bundle.starts_with(prefix))
    return std::unexpected(Invalid("the setup bundle could not be opened; start again"));
  return parseSetupPayload(bundle.substr(prefix.size()));
}

}  // namespace nb_kit_memory
