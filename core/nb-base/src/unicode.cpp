// Unicode over ICU's C interface. Every buffer ICU writes into is ours, sized before the call
// so that ICU never grows a copy of its own, and wiped when released: passwords pass through.
#include "nb_base/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace nb_base {
namespace {

using Utf16 = std::vector<UChar, WipingAllocator<UChar>>;

// UAX #15 bounds NFKD's growth at 18 UTF-16 units per unit (U+FDFA).
constexpr std::size_t kNfkdExpansion = 18;

const std::uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Byte offset of the first ill-formed sequence, or npos.
std::size_t first_invalid(std::string_view text) {
  const std::uint8_t* s = bytes_of(text);
  std::size_t i = 0;
  while (i < text.size()) {
    // ASCII bytes 32 or 8 at a time: each is a whole sequence of its own.
    if (text.size() - i >= 32) {
      std::uint64_t w[4];
      std::memcpy(w, s + i, sizeof w);
      if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080u) == 0) {
        i += 32;
        continue;
      }
    }
    std::uint64_t word;
    if (text.size() - i >= 8 && (std::memcpy(&word, s + i, 8), (word & 0x8080808080808080u) == 0)) {
      i += 8;
      continue;
    }
    const std::size_t start = i;
    UChar32 c;
    U8_NEXT(s, i, text.size(), c);
    if (c < 0) return start;
  }
  return std::string_view::npos;
}

std::unexpected<CodecError> invalid_at(std::size_t offset) {
  return std::unexpected(CodecError{"invalid UTF-8 at byte " + std::to_string(offset + 1)});
}

std::unexpected<CodecError> too_long() {
  return std::unexpected(CodecError{"text too long for Unicode processing"});
}

// Valid UTF-8 to UTF-16 with room for `factor` times the units (for in-place growth).
std::expected<Utf16, CodecError> to_utf16(std::string_view text, std::size_t factor) {
  if (const auto bad = first_invalid(text); bad != std::string_view::npos) return invalid_at(bad);
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<int32_t>::max());
  if (text.size() > kMax / factor - 1) return too_long();
  // A UTF-8 text never has fewer bytes than its UTF-16 form has units.
  Utf16 out(text.size() * factor + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return invalid_at(0);
  out.resize(static_cast<std::size_t>(length));  // shrinking keeps the storage
  return out;
}

// UTF-16 to UTF-8 in any string type with resize() and data().
template <class Out>
Out to_utf8(const UChar* units, int32_t count) {
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &length, units, count, &status);  // measures only
  Out out;
  out.resize(static_cast<std::size_t>(length));
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), length, &length, units, count, &status);
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  return first_invalid(text) == std::string_view::npos;
}

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

std::string_view trim_white_space(std::string_view text) {
  const std::uint8_t* s = bytes_of(text);
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, text.size(), c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // A sequence has at most 4 bytes, so a window of 4 keeps ICU's int32_t offsets small.
    const auto window = static_cast<int32_t>(std::min<std::size_t>(4, end - begin));
    int32_t previous = window;
    UChar32 c;
    U8_PREV(s + (end - window), 0, previous, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    end -= static_cast<std::size_t>(window - previous);
  }
  return text.substr(begin, end - begin);
}

std::expected<SecretString, CodecError> nfkd(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* normalizer = unorm2_getNFKDInstance(&status);
  if (U_FAILURE(status)) return std::unexpected(CodecError{"Unicode data unavailable"});
  auto source = to_utf16(text, 1);
  if (!source) return std::unexpected(source.error());
  const auto length = static_cast<int32_t>(source->size());
  if (static_cast<std::size_t>(length) > std::numeric_limits<int32_t>::max() / kNfkdExpansion) {
    return too_long();
  }
  // Sized for the worst case, so ICU writes the result straight into this buffer.
  Utf16 normalized(source->size() * kNfkdExpansion + 1);
  const int32_t count = unorm2_normalize(normalizer, source->data(), length, normalized.data(),
                                         static_cast<int32_t>(normalized.size()), &status);
  if (U_FAILURE(status)) return std::unexpected(CodecError{"Unicode normalisation failed"});
  return to_utf8<SecretString>(normalized.data(), count);
}

std::expected<std::string, CodecError> to_lower(std::string_view text) {
  auto source = to_utf16(text, 1);
  if (!source) return std::unexpected(source.error());
  const auto length = static_cast<int32_t>(source->size());
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale is the root: no Turkish or Lithuanian special cases.
  const int32_t needed = u_strToLower(nullptr, 0, source->data(), length, "", &status);
  Utf16 lower(static_cast<std::size_t>(needed) + 1);
  status = U_ZERO_ERROR;
  const int32_t count = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()),
                                     source->data(), length, "", &status);
  if (U_FAILURE(status)) return std::unexpected(CodecError{"Unicode case mapping failed"});
  return to_utf8<std::string>(lower.data(), count);
}

template <class Out>
Out utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const std::uint8_t* s = bytes_of(bytes);
  // An ill-formed sequence is consumed as its maximal subpart, one U+FFFD each.
  auto each = [&](auto&& emit) {
    for (std::size_t i = 0; i < bytes.size();) {
      const std::size_t start = i;
      UChar32 c;
      U8_NEXT(s, i, bytes.size(), c);
      emit(c < 0 ? kReplacement : bytes.substr(start, i - start));
    }
  };
  std::size_t size = 0;
  each([&](std::string_view piece) { size += piece.size(); });
  Out out;
  out.reserve(size);
  each([&](std::string_view piece) { out.append(piece); });
  return out;
}

template std::string utf8_lossy<std::string>(std::string_view);
template SecretString utf8_lossy<SecretString>(std::string_view);

std::string text_fragment(std::string_view text, std::size_t max_bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::uint8_t* s = bytes_of(text);
  std::string out;
  std::int32_t i = 0;
  const auto size = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  while (i < size) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, size, c);
    if (static_cast<std::size_t>(i) > max_bytes) {
      i = start;
      break;
    }
    if (c < 0x20 || c == 0x7f) {
      // One \xNN per byte of a control character or an ill-formed sequence.
      for (std::int32_t k = start; k < i; ++k)
        out += {'\\', 'x', kHex[s[k] >> 4], kHex[s[k] & 15]};
    } else {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  if (static_cast<std::size_t>(i) < text.size()) out += "…";
  return out;
}

}  // namespace nb_base
