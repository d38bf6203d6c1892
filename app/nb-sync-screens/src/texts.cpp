/*
 * Turns addresses, dates and counts into text for the sync screens. Dates go through ICU, with an
 * optional locale id, and come back empty when ICU cannot provide a formatter.
 */
#include "nb_sync_screens/texts.hpp"

#include <chrono>
#include <cmath>
#include <memory>

#include <QUrl>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

namespace nb_sync_screens {

namespace {

// An empty id means the default locale of the process.
icu::Locale localeOf(const std::string& id) {
  return id.empty() ? icu::Locale::getDefault() : icu::Locale(id.c_str());
}

// Both sides hold UTF-16, so the units are copied as they are. The length is passed because an ICU
// buffer need not end in a zero.
QString fromICU(const icu::UnicodeString& text) {
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

std::optional<QString> hostOf(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid()) return std::nullopt;
  // An international host name comes back in its ASCII form.
  const QString host = parsed.host(QUrl::FullyEncoded);
  if (host.isEmpty()) return std::nullopt;
  return host;
}

QString relativeDate(nb_kit::Date at, nb_kit::Date now, const std::string& locale) {
  using namespace std::chrono;
  // Negative for the past: a date 90 minutes ago gives -5400.
  const double seconds = duration_cast<duration<double>>(at - now).count();
  const double magnitude = std::abs(seconds);
  // The largest unit of which at least one whole lies between the two dates.
  struct Unit {
    double seconds;
    URelativeDateTimeUnit unit;
  };
  static constexpr Unit units[] = {
      {365 * 86400.0, UDAT_REL_UNIT_YEAR}, {30 * 86400.0, UDAT_REL_UNIT_MONTH},
      {7 * 86400.0, UDAT_REL_UNIT_WEEK},   {86400.0, UDAT_REL_UNIT_DAY},
      {3600.0, UDAT_REL_UNIT_HOUR},        {60.0, UDAT_REL_UNIT_MINUTE},
  };
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  double amount = std::trunc(seconds);
  // Goes from the largest unit down and stops at the first that fits. For -5400 that is the hour,
  // and trunc(-1.5) gives -1, so one hour ago. Below a minute the seconds set above remain.
  for (const auto& u : units) {
    if (magnitude >= u.seconds) {
      unit = u.unit;
      amount = std::trunc(seconds / u.seconds);
      break;
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::RelativeDateTimeFormatter formatter(localeOf(locale), nullptr, UDAT_STYLE_LONG,
                                           UDISPCTX_CAPITALIZATION_NONE, status);
  icu::UnicodeString out;
  // Half a second ago truncates to -0.0; adding 0.0 drops that sign, which ICU would otherwise
  // read as the past.
  if (U_SUCCESS(status)) formatter.format(amount + 0.0, unit, out, status);
  if (U_FAILURE(status)) return {};
  return fromICU(out);
}

QString dateAndTime(nb_kit::Date at, const std::string& locale) {
  using namespace std::chrono;
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
      icu::DateFormat::kMedium, icu::DateFormat::kShort, localeOf(locale)));
  if (!format) return {};
  icu::UnicodeString out;
  format->format(static_cast<UDate>(duration_cast<milliseconds>(at.time_since_epoch()).count()),
                 out);
  return fromICU(out);
}

// Adds a plain "s" for every count but 1, zero included, so it suits only nouns with a regular
// plural.
QString counted(long long count, const QString& noun) {
  return QString::number(count) + ' ' + noun + (count == 1 ? "" : "s");
}

}  // namespace nb_sync_screens
