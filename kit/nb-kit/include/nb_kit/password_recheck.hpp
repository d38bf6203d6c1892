// When the master password must be typed again although system authentication could unlock:
// at a chosen interval after the last password unlock. Kept in the shared defaults, so that the
// application and its helper programs apply one rule to one record; nothing is cached.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "nb_kit/defaults.hpp"

namespace nb_kit {

class PasswordRecheck {
 public:
  enum class Interval : int { sevenDays = 7, fourteenDays = 14, thirtyDays = 30 };
  static constexpr std::array kAllIntervals = {Interval::sevenDays, Interval::fourteenDays,
                                               Interval::thirtyDays};
  // 7, 14 and 30 only.
  static std::optional<Interval> interval(int days);
  static double duration(Interval interval);    // seconds
  static std::string label(Interval interval);  // "Every 14 days"

  static constexpr const char* kIntervalKey = "biometric.passwordRecheckDays";
  static constexpr const char* kLastUnlockKey = "biometric.lastPasswordUnlock";
  static constexpr const char* kWantedKey = "biometric.wanted";

  explicit PasswordRecheck(std::shared_ptr<Defaults> defaults) : defaults_(std::move(defaults)) {}

  // 14 days unless 7 or 30 is stored.
  Interval interval() const;
  void setInterval(Interval interval);
  std::optional<Date> lastPasswordUnlock() const;
  void recordPasswordUnlock(Date at);
  // True without a recorded password unlock, once the interval has passed since it, and when
  // the clock stands more than a day before it (the clock was moved back).
  bool passwordRequired(Date now) const;
  // The user's wish for biometric unlock; nothing when none was ever recorded.
  std::optional<bool> wanted() const;
  void setWanted(std::optional<bool> wanted);

  Defaults& defaults() const { return *defaults_; }

 private:
  std::shared_ptr<Defaults> defaults_;
};

}  // namespace nb_kit
