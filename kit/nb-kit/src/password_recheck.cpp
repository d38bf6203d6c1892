/*
 * Decides when the master password must be typed again, from the time of the last password unlock
 * and a chosen interval. Everything is kept in the defaults store and read anew on each call, so a
 * change there takes effect at the next question. Results of writes are discarded, so a failed
 * write goes unreported.
 */
#include "nb_kit/password_recheck.hpp"

namespace nb_kit {

// Accepts only the listed day counts: 14 gives an interval, 0 and 15 give nothing.
std::optional<PasswordRecheck::Interval> PasswordRecheck::interval(int days) {
  for (const Interval i : kAllIntervals)
    if (static_cast<int>(i) == days) return i;
  return std::nullopt;
}

double PasswordRecheck::duration(Interval interval) {
  return static_cast<double>(static_cast<int>(interval)) * 86400.0;
}

std::string PasswordRecheck::label(Interval interval) {
  return "Every " + std::to_string(static_cast<int>(interval)) + " days";
}

PasswordRecheck::Interval PasswordRecheck::interval() const {
  // Any stored number other than 7 or 30, or none at all, means fourteen days.
  switch (defaults_->integer(kIntervalKey).value_or(0)) {
    case 7:
      return Interval::sevenDays;
    case 30:
      return Interval::thirtyDays;
    default:
      return Interval::fourteenDays;
  }
}

void PasswordRecheck::setInterval(Interval interval) {
  (void)defaults_->set(kIntervalKey, static_cast<std::int64_t>(interval));
}

std::optional<Date> PasswordRecheck::lastPasswordUnlock() const {
  return defaults_->date(kLastUnlockKey);
}

void PasswordRecheck::recordPasswordUnlock(Date at) {
  (void)defaults_->set(kLastUnlockKey, at);
}

bool PasswordRecheck::passwordRequired(Date now) const {
  const auto last = lastPasswordUnlock();
  if (!last) return true;
  // In floating point: two instants far apart have a difference no instant holds.
  using Seconds = std::chrono::duration<double>;
  const double elapsed =
      Seconds(now.time_since_epoch()).count() - Seconds(last->time_since_epoch()).count();
  // The limit itself counts as due: 604800 seconds at seven days. A recorded unlock up to one day
  // in the future is tolerated; beyond that the password is required.
  return elapsed >= duration(interval()) || elapsed < -86400.0;
}

std::optional<bool> PasswordRecheck::wanted() const {
  return defaults_->boolean(kWantedKey);
}

void PasswordRecheck::setWanted(std::optional<bool> wanted) {
  // No value removes the key, so "never chosen" stays distinct from false.
  if (wanted) {
    (void)defaults_->set(kWantedKey, *wanted);
  } else {
    (void)defaults_->remove(kWantedKey);
  }
}

}  // namespace nb_kit
