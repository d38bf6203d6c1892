#include "nb_kit_flows/integrity_alarm.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

namespace nb_kit_flows {
namespace {

// 2001-01-01 00:00:00 UTC in Unix seconds.
constexpr double kReferenceDate = 978307200;

}  // namespace

nb_kit::Bytes IntegrityAlarm::encode() const {
  const double unix = std::chrono::duration<double>(detectedAt.time_since_epoch()).count();
  const nlohmann::json json = {
      {"vaultID", vaultID}, {"reason", reason}, {"detectedAt", unix - kReferenceDate}};
  // Texts from the server that are not UTF-8 are written with U+FFFD rather than refused.
  const std::string text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return {text.begin(), text.end()};
}

std::optional<IntegrityAlarm> IntegrityAlarm::decode(std::span<const std::uint8_t> bytes) {
  const auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto vault = json.find("vaultID"), reason = json.find("reason"),
             at = json.find("detectedAt");
  if (vault == json.end() || !vault->is_string() || reason == json.end() || !reason->is_string() ||
      at == json.end() || !at->is_number()) {
    return std::nullopt;
  }
  const double seconds = at->get<double>() + kReferenceDate;
  // A time the clock cannot hold (its nanoseconds span about ±292 years) is no alarm record.
  if (!(seconds > -9e9 && seconds < 9e9)) return std::nullopt;
  IntegrityAlarm alarm;
  alarm.vaultID = vault->get<std::string>();
  alarm.reason = reason->get<std::string>();
  alarm.detectedAt = nb_kit::Date(
      std::chrono::duration_cast<nb_kit::Date::duration>(std::chrono::duration<double>(seconds)));
  return alarm;
}

}  // namespace nb_kit_flows
