/*
 * Decides from two points in time whether to lock, taking the timeout's enum value as its length
 * in seconds and giving never no length, so that time alone does not lock then.
 */
#include "nb_kit_flows/auto_lock_policy.hpp"

#include <algorithm>
#include <chrono>

namespace nb_kit_flows {
namespace {

// Without a duration the answer is false. The limit itself counts as reached: with 300 seconds,
// 299.9 is not enough and 300 is.
bool elapsed(std::optional<double> duration, nb_kit::Date since, nb_kit::Date now) {
  if (!duration) return false;
  return std::chrono::duration<double>(now - since).count() >= *duration;
}

}  // namespace

std::optional<AutoLockPolicy::IdleTimeout> AutoLockPolicy::idleTimeout(int rawValue) {
  for (auto t : allCases) {
    if (static_cast<int>(t) == rawValue) return t;
  }
  return std::nullopt;
}

std::optional<double> AutoLockPolicy::duration(IdleTimeout timeout) {
  if (timeout == IdleTimeout::never) return std::nullopt;
  return static_cast<double>(static_cast<int>(timeout));
}

std::string_view AutoLockPolicy::label(IdleTimeout timeout) {
  switch (timeout) {
    case IdleTimeout::oneMinute:
      return "1 minute";
    case IdleTimeout::fiveMinutes:
      return "5 minutes";
    case IdleTimeout::tenMinutes:
      return "10 minutes";
    case IdleTimeout::thirtyMinutes:
      return "30 minutes";
    case IdleTimeout::oneHour:
      return "1 hour";
    case IdleTimeout::never:
      break;
  }
  return "Never";
}

bool AutoLockPolicy::shouldLock(nb_kit::Date lastActivity, nb_kit::Date now) const {
  return elapsed(duration(idleTimeout_), lastActivity, now);
}

bool AutoLockPolicy::shouldLockInBackground(nb_kit::Date backgroundedAt, nb_kit::Date now) const {
  // This setting locks whatever the timeout is, never included; otherwise time in the background
  // is measured like idle time.
  if (lockOnBackground) return true;
  return elapsed(duration(idleTimeout_), backgroundedAt, now);
}

}  // namespace nb_kit_flows
