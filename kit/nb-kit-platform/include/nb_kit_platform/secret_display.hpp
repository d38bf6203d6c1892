// How the screens show secrets and codes: the mask of a hidden secret, a revealed password in
// runs of letters, digits and symbols, one-time codes in two halves and as read aloud, and an
// item tile's monogram and colour slot.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nb_kit_platform::SecretDisplay {

// Ten U+2022 BULLET, whatever the secret's length.
inline constexpr std::string_view mask =
    "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

enum class Kind { letter, digit, symbol };

struct Run {
  Kind kind;
  std::string text;
  friend bool operator==(const Run&, const Run&) = default;
};

// The text cut between characters (grapheme clusters) wherever the kind changes.
std::vector<Run> runs(std::string_view text);
// A code of 6, 7 or 8 ASCII digits as its two halves around U+2009 THIN SPACE (3 + 4 for 7);
// anything else unchanged.
std::string groupedCode(std::string_view code);
// The code as a screen reader says it: "1 2 3, 4 5 6".
std::string spokenCode(std::string_view code);
// The tile's colour slot, 1 to 8.
int tileIndex(std::string_view text);
// The first character after leading blanks, in capitals; "?" for a blank text.
std::string monogram(std::string_view text);

}  // namespace nb_kit_platform::SecretDisplay
