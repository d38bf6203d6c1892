// The small texts the sync screens derive from data: a server's host, dates relative to now and
// in the locale's forms, counts with their nouns.
#pragma once

#include <optional>
#include <string>

#include <QString>

#include "nb_kit/model.hpp"

namespace nb_sync_screens {

// The host of the address in its percent-encoded (ASCII) form, when the text parses as a URL
// that has one.
std::optional<QString> hostOf(const QString& url);

// "2 minutes ago", "yesterday", "now": the largest whole unit, named where the locale has a
// name for it, wide units. `locale` is an ICU locale id; the default locale when empty.
QString relativeDate(nb_kit::Date at, nb_kit::Date now, const std::string& locale = {});

// An abbreviated date and a short time ("Dec 20, 2026, 3:04 PM" in en_US), local time zone.
QString dateAndTime(nb_kit::Date at, const std::string& locale = {});

// "1 item", "12 items": the count, a space, the noun with "s" unless the count is 1.
QString counted(long long count, const QString& noun);

}  // namespace nb_sync_screens
