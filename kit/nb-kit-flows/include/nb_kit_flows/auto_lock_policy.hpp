// When the unlocked vault locks itself: after a time without activity, and when the application
// goes to the background. Pure: the caller passes the times in.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "nb_kit/model.hpp"

namespace nb_kit_flows {

struct AutoLockPolicy {
  // Raw values in seconds, as stored in the defaults; 0 is never.
  enum class IdleTimeout : int {
    oneMinute = 60,
    fiveMinutes = 300,
    tenMinutes = 600,
    thirtyMinutes = 1800,
    oneHour = 3600,
    never = 0,
  };
  static constexpr std::array allCases = {IdleTimeout::oneMinute,  IdleTimeout::fiveMinutes,
                                          IdleTimeout::tenMinutes, IdleTimeout::thirtyMinutes,
                                          IdleTimeout::oneHour,    IdleTimeout::never};
  // The six stored values only.
  static std::optional<IdleTimeout> idleTimeout(int rawValue);
  // Seconds; nothing for never.
  static std::optional<double> duration(IdleTimeout timeout);
  // "1 minute", "5 minutes", … "Never".
  static std::string_view label(IdleTimeout timeout);

  IdleTimeout idleTimeout_;
  bool lockOnBackground;

  // Locks once the idle time-out has passed since the last activity (reaching it exactly
  // counts); never with `never`.
  bool shouldLock(nb_kit::Date lastActivity, nb_kit::Date now) const;
  // Locks at once with lockOnBackground, else as the idle rule from the time it went away.
  bool shouldLockInBackground(nb_kit::Date backgroundedAt, nb_kit::Date now) const;

  friend bool operator==(const AutoLockPolicy&, const AutoLockPolicy&) = default;
};

}  // namespace nb_kit_flows
