// The rules the export screen applies to a passphrase before it asks for the export file, and
// the file's name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "nb_kit/model.hpp"

namespace nb_kit_flows::ExportPassphrase {

inline constexpr int minimumLength = 10;

enum class Problem { tooShort, mismatch };
// "Use at least 10 characters.", "The passphrases do not match."
std::string message(Problem problem);

// tooShort when the passphrase, trimmed of white space and line breaks, has fewer than ten
// characters (grapheme clusters); else mismatch when the confirmation is not the same text as
// typed (canonically equivalent forms are the same).
std::optional<Problem> problem(std::string_view passphrase, std::string_view confirmation);

// "Nimbrale Export 2026-12-20.nbex", the day in the local time zone.
std::string fileName(nb_kit::Date at);

}  // namespace nb_kit_flows::ExportPassphrase
