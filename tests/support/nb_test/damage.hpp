// Near misses of a good text, for checking that two readers agree where one of them takes a short
// way.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

namespace nb_test {

// The text with one edit at a random place: a byte replaced by or inserted from `alphabet`, one
// to three bytes erased, or the rest cut off.
inline std::string damaged(std::string text, std::string_view alphabet, std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::size_t at = pick(text.size() + 1);
  switch (pick(4)) {
    case 0:
      if (at < text.size()) text[at] = alphabet[pick(alphabet.size())];
      break;
    case 1:
      text.insert(at, 1, alphabet[pick(alphabet.size())]);
      break;
    case 2:
      text.erase(at, 1 + pick(3));
      break;
    default:
      text.resize(at);
  }
  return text;
}

}  // namespace nb_test
