// The WHATWG URL Standard (url.spec.whatwg.org), section by section: percent-encoded bytes (1.3),
// hosts (3: IPv4, IPv6, domains through UTS #46, opaque hosts, serialisers), URLs (4: the basic
// URL parser without state override, the serialiser) and application/x-www-form-urlencoded (5).
//
// The parser works on UTF-8 bytes rather than code points: every percent-encode set contains all
// non-ASCII code points, so encoding a code point equals encoding each byte of its UTF-8 form,
// and every decision of the state machine is taken on ASCII. Input that is not UTF-8 is first
// decoded with replacement, as a browser decodes bytes.
#include "nb_base/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <utility>

#include "nb_base/unicode.hpp"
#include "url_encode_sets.hpp"

namespace nb_base {

namespace {

// Marks the position past the last character; being negative, it equals no unsigned byte and fails
// all the ASCII tests below.
constexpr int kEof = -1;

bool is_ascii_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_alnum(int c) {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}
bool is_ascii_hex(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
// The caller has to check is_ascii_hex first, as other input gives a meaningless number. Setting
// bit 0x20 folds upper case to lower: 'B' becomes 'b', and 'b' - 'a' + 10 is 11.
int hex_value(int c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

UrlError error(const char* message) {
  return UrlError{message};
}

// 1.3 Percent-encoded bytes ----------------------------------------------------------------

constexpr bool in_encode_set_by_definition(unsigned char c, EncodeSet set) {
  auto any_of = [c](std::string_view chars) {
    return chars.find(static_cast<char>(c)) != std::string_view::npos;
  };
  // The larger sets nest, so a case tests only the characters it adds and falls through to the
  // next smaller set. '/' under component fails the first test, then matches in the userinfo case;
  // under path it matches nothing and gives false.
  switch (set) {
    case EncodeSet::form:
      if (any_of("!'()~")) return true;
      [[fallthrough]];
    case EncodeSet::component:
      if (any_of("$%&+,")) return true;
      [[fallthrough]];
    case EncodeSet::userinfo:
      if (any_of("/:;=@[\\]|")) return true;
      [[fallthrough]];
    case EncodeSet::path:
      if (any_of("?^`{}")) return true;
      [[fallthrough]];
    case EncodeSet::query:
      if (any_of(" \"#<>")) return true;
      return c < 0x20 || c > 0x7E;
    case EncodeSet::special_query:
      return any_of("'") || in_encode_set_by_definition(c, EncodeSet::query);
    case EncodeSet::fragment:
      if (any_of(" \"<>`")) return true;
      [[fallthrough]];
    case EncodeSet::c0_control:
      return c < 0x20 || c > 0x7E;
  }
  return true;
}

// One bit per set for each byte, so the parser's inner loop is a table look-up.
constexpr auto kEncodeSets = [] {
  // The eight sets fill the eight bits of an entry, so a ninth needs a wider type. The loop stops
  // at form, which therefore has to stay the last enumerator.
  std::array<std::uint8_t, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    for (int set = 0; set <= static_cast<int>(EncodeSet::form); ++set) {
      if (in_encode_set_by_definition(static_cast<unsigned char>(c), static_cast<EncodeSet>(set))) {
        table[c] |= static_cast<std::uint8_t>(1u << set);
      }
    }
  }
  return table;
}();

}  // namespace

bool in_encode_set(unsigned char c, EncodeSet set) {
  return (kEncodeSets[c] >> static_cast<int>(set)) & 1;
}

namespace {

// Out may be std::string or SecretString, so secrets need not pass through an ordinary string.
// Byte 0x2F gives "%2F", in upper-case digits.
template <class Out>
void percent_encode_byte(Out& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char encoded[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
  out += std::string_view(encoded, 3);
}

// '%' belongs only to the component and form sets, so with the others an existing escape such as
// "%41" stays as it is instead of becoming "%2541".
template <class Out>
void utf8_percent_encode(Out& out, char c, EncodeSet set) {
  const auto b = static_cast<unsigned char>(c);
  if (in_encode_set(b, set)) {
    percent_encode_byte(out, b);
  } else {
    out.push_back(c);
  }
}

template <class Out>
void utf8_percent_encode(Out& out, std::string_view text, EncodeSet set) {
  for (char c : text) {
    utf8_percent_encode(out, c, set);
  }
}

// Percent-decode a byte sequence; the result is never longer than the input.
template <class Out>
Out percent_decode(std::string_view in) {
  Out out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A '%' without two hex digits after it is kept, so "100%" and "%zz" pass unchanged. The bound
    // still lets an escape end exactly at the last byte.
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// 3.2 Host representation ------------------------------------------------------------------

bool is_forbidden_host_code_point(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' ||
         c == ':' || c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' ||
         c == ']' || c == '^' || c == '|';
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// 3.3 IPv4 serialiser
std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out.push_back('.');
  }
  return out;
}

// 3.3 IPv6 serialiser: the first longest run of two or more zero pieces becomes "::".
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  int compress = -1;
  // Starting at 1 keeps a lone zero piece from being compressed, and the strict comparison below
  // lets the earlier of two equal runs win.
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0)
      ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // The piece before has already written its ':', so one more completes the "::"; at index 0
      // there is none and both are written here. 1,0,0,0,0,0,2,3 gives "1:", then ":", then "2:3".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 0xF;
      // Drops leading zeros but always writes the last digit: 0x0a0b becomes "a0b" and 0 becomes
      // "0".
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

// 3.5 IPv4 number parser: the value, saturated above 2^32, and whether a prefix was used.
struct Ipv4Number {
  std::uint64_t value;
  bool validation_error;
};

// An empty part fails with nullopt, but a bare "0x" counts as zero. Once the prefix has chosen the
// radix, digits outside it fail: "010" is 8 and "0x10" is 16, while "09" has no value.
std::optional<Ipv4Number> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  bool validation_error = false;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    validation_error = true;
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    validation_error = true;
    radix = 8;
  }
  if (input.empty()) return Ipv4Number{0, true};
  // Capping at 2^40 lets a digit string of any length be read without overflowing 64 bits. The cap
  // lies above 2^32, the largest limit parse_ipv4 applies, so a capped number is still refused
  // there.
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = std::min(kSaturated,
                     value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit));
  }
  return Ipv4Number{value, validation_error};
}

// Returns at least one part, so back() is valid on the result. A trailing dot gives an empty last
// part: "1.2." yields "1", "2" and "". The views point into the input.
std::vector<std::string_view> split_on_dot(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// 3.5 Ends in a number checker
bool ends_in_a_number(std::string_view input) {
  auto parts = split_on_dot(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // A label of digits counts even if it is no valid number. "foo.09" thus goes on to parse_ipv4
  // and fails there, instead of passing as a domain name.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

// 3.5 IPv4 parser
std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view input) {
  auto parts = split_on_dot(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(error("invalid IPv4 address"));
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::unexpected(error("invalid IPv4 address"));
    numbers.push_back(number->value);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(error("invalid IPv4 address"));
  }
  // The last number fills all the bytes that the earlier ones leave over. With two parts that is
  // three bytes, a limit of 2^24, so "127.1" becomes 127.0.0.1. There are one to four numbers
  // here, which keeps the shift between 8 and 32.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected(error("invalid IPv4 address"));
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t counter = 0; counter + 1 < numbers.size(); ++counter) {
    ipv4 += numbers[counter] << (8 * (3 - counter));
  }
  return static_cast<std::uint32_t>(ipv4);
}

// 3.5 IPv6 parser
std::expected<std::array<std::uint16_t, 8>, UrlError> parse_ipv6(std::string_view input) {
  const auto failure = [] { return std::unexpected(error("invalid IPv6 address")); };
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  // Index of the first piece after "::", or -1 while none has been seen; a second "::" is refused
  // by that test.
  int compress = -1;
  std::size_t pointer = 0;
  // The bytes are plain chars and may be negative, but none equals kEof: 0xFF does not occur in
  // UTF-8, and UrlParser passes on only well-formed text.
  const auto c_at = [&](std::size_t i) { return i < input.size() ? input[i] : kEof; };
  if (c_at(pointer) == ':') {
    if (c_at(pointer + 1) != ':') return failure();
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (c_at(pointer) != kEof) {
    if (piece_index == 8) return failure();
    if (c_at(pointer) == ':') {
      if (compress != -1) return failure();
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex(c_at(pointer))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(c_at(pointer)));
      ++pointer;
      ++length;
    }
    if (c_at(pointer) == '.') {
      if (length == 0) return failure();
      // What was read as hex digits is the first decimal number, so it is read again. The dotted
      // form fills two pieces, hence the limit of 6 on the index.
      pointer -= static_cast<std::size_t>(length);
      if (piece_index > 6) return failure();
      int numbers_seen = 0;
      while (c_at(pointer) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c_at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return failure();
          }
        }
        if (!is_ascii_digit(c_at(pointer))) return failure();
        while (is_ascii_digit(c_at(pointer))) {
          const int number = c_at(pointer) - '0';
          // -1 means no digit yet. A number that starts with 0 may not go on, so "0" is accepted
          // and "01" refused.
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return failure();
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return failure();
          ++pointer;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return failure();
      break;
    } else if (c_at(pointer) == ':') {
      ++pointer;
      // One colon after a piece promises another piece, so "1:" fails; "1::" passes because its
      // second colon is still there.
      if (c_at(pointer) == kEof) return failure();
    } else if (c_at(pointer) != kEof) {
      return failure();
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end, last one first, swapping them with zeros. For
    // "1::2:3" compress is 2 and piece_index 4, so 3 goes from index 3 to 7 and 2 from index 2 to
    // 6. If "::" stands for a single piece, entries swap with themselves.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return failure();
  }
  return address;
}

// 3.5 Opaque-host parser
std::expected<Host, UrlError> parse_opaque_host(std::string_view input) {
  // '%' is not forbidden here, so escapes in an opaque host are kept as written and not decoded.
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
      return std::unexpected(error("invalid domain character"));
    }
  }
  Host host;
  host.kind = input.empty() ? HostKind::empty : HostKind::opaque;
  utf8_percent_encode(host.text, input, EncodeSet::c0_control);
  return host;
}

// 3.3 Domain to ASCII, beStrict = false: UTS #46 ToASCII with CheckHyphens, UseSTD3ASCIIRules
// and VerifyDnsLength off, CheckBidi and CheckJoiners on, nontransitional processing.
const UIDNA* uts46() {
  // Opened once, on first use, and kept for the life of the process. A failure is kept too, so
  // later calls also get nullptr.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* made =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

// Runs on the finished ASCII form, because decoding and mapping can bring out characters the URL
// text did not show: "a%2Fb" is "a/b" by now and is refused. A name made only of ignored
// characters, such as soft hyphens, has become empty.
std::expected<std::string, UrlError> check_forbidden_domain_code_points(std::string result) {
  if (result.empty()) return std::unexpected(error("empty host"));
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return std::unexpected(error("invalid domain character"));
    }
  }
  return result;
}

std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  // The errors that CheckHyphens and VerifyDnsLength would raise are not failures here.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // The standard's shortcut: for ASCII without "xn--" labels, ToASCII is ASCII lower-casing.
  const bool ascii = std::all_of(domain.begin(), domain.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string lower(domain);
    for (char& c : lower)
      c = ascii_lower(c);
    // A label that is already Punycode still needs ICU to validate it, in any letter case, hence
    // the search after lower-casing.
    if (!lower.starts_with("xn--") && lower.find(".xn--") == std::string::npos) {
      return check_forbidden_domain_code_points(std::move(lower));
    }
  }
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > 0x7FFFFFFF) {
    return std::unexpected(error("invalid international domain name"));
  }
  std::string result(std::min<std::size_t>(domain.size() + 64, 0x7FFFFFFF), '\0');
  // The first try has 64 bytes to spare over the input. If that is too small, ICU reports the
  // length it needs and the second try runs with that size; a second overflow counts as a failure.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                               result.data(), static_cast<int32_t>(result.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      result.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    // ICU reports faults in the name itself through info.errors rather than through status, so
    // both have to be tested.
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) {
      return std::unexpected(error("invalid international domain name"));
    }
    result.resize(static_cast<std::size_t>(length));
    break;
  }
  return check_forbidden_domain_code_points(std::move(result));
}

// 3.5 Host parser
std::expected<Host, UrlError> parse_host(std::string_view input, bool is_opaque) {
  // Brackets are tested before is_opaque, so IPv6 addresses are parsed alike for special and other
  // schemes.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) {
      return std::unexpected(error("invalid IPv6 address"));
    }
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    Host host;
    host.kind = HostKind::ipv6;
    host.ipv6 = *address;
    host.text = "[" + serialize_ipv6(*address) + "]";
    return host;
  }
  if (is_opaque) return parse_opaque_host(input);
  std::string domain = percent_decode<std::string>(input);
  if (!is_valid_utf8(domain)) domain = utf8_lossy(domain);
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return std::unexpected(ascii_domain.error());
  Host host;
  // Tested on the decoded ASCII form, so escaped digits are seen too: "%31.1" is "1.1" here and
  // becomes 1.0.0.1.
  if (ends_in_a_number(*ascii_domain)) {
    auto address = parse_ipv4(*ascii_domain);
    if (!address) return std::unexpected(address.error());
    host.kind = HostKind::ipv4;
    host.ipv4 = *address;
    host.text = serialize_ipv4(*address);
    return host;
  }
  host.kind = HostKind::domain;
  host.text = std::move(*ascii_domain);
  return host;
}

// 4.1 URL representation --------------------------------------------------------------------

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// A Windows drive letter: an ASCII letter and ":" or "|"; normalised when the second is ":".
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}
// The letter and its colon or bar have to be a whole segment: "C:/x" and "C|" qualify, "C:x" does
// not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}
// The path state leaves "%2e" undecoded, so the escaped spelling of a dot has to be recognised
// here, in either letter case.
bool is_single_dot_segment(std::string_view s) {
  return s == "." || ascii_iequal(s, "%2e");
}
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || ascii_iequal(s, ".%2e") || ascii_iequal(s, "%2e.") ||
         ascii_iequal(s, "%2e%2e");
}

// A list path is kept serialised, with one "/" before each segment (segments never hold "/").
std::size_t path_size(std::string_view path) {
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}
// For "/C:/x" the search from index 1 finds the slash at 3, and the result is "C:". The path "/"
// gives an empty segment.
std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  const std::size_t end = path.find('/', 1);
  return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

}  // namespace

bool Url::is_special() const {
  return is_special_scheme(scheme_);
}

// The port state compares this with the parsed number. nullopt equals no number, so schemes
// without a default keep whatever port was given.
std::optional<std::uint16_t> Url::default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// nullopt means there was no '?' at all, while a '?' with nothing after it gives an empty view;
// href() keeps the two apart.
std::optional<std::string_view> Url::query() const {
  if (!query_) return std::nullopt;
  return query_->view();
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_) return std::nullopt;
  return fragment_->view();
}

// 4.5 URL serialising
std::string Url::href() const {
  std::string out = scheme_;
  out.push_back(':');
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_.view();
      if (!password_.empty()) {
        out.push_back(':');
        out += password_.view();
      }
      out.push_back('@');
    }
    out += host_->text;
    if (port_) {
      out.push_back(':');
      out += std::to_string(*port_);
    }
  }
  // A path that starts with an empty segment would otherwise read as an authority.
  if (!host_ && !opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    // On reparsing, the "." segment is dropped and the path comes out the same.
    out += "/.";
  }
  out += path_.view();
  if (query_) {
    out.push_back('?');
    out += query_->view();
  }
  if (fragment_) {
    out.push_back('#');
    out += fragment_->view();
  }
  return out;
}

// 4.4 URL parsing: the basic URL parser, without url or state override.
class UrlParser {
 public:
  // base may be null and is only pointed to, so it has to outlive the parser. input_ ends up as
  // well-formed UTF-8 without tabs or newlines, which run() and the host functions count on.
  UrlParser(std::string_view input, const Url* base) : base_(base) {
    // Leading and trailing C0 controls and spaces go, then every ASCII tab or newline.
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && is_c0_or_space(input.front()))
      input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back()))
      input.remove_suffix(1);
    SecretString decoded;
    if (!is_valid_utf8(input)) {
      decoded = utf8_lossy<SecretString>(input);
      input = decoded.view();
    }
    input_.reserve(input.size());
    for (char c : input) {
      if (c != '\t' && c != '\n' && c != '\r') input_.push_back(c);
    }
  }

  std::expected<Url, UrlError> run();

 private:
  enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment
  };

  // Goes through unsigned char so that bytes from 0x80 up stay positive and differ from kEof.
  // Positions before the start give kEof too.
  int c_at(std::ptrdiff_t i) const {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(input_.size())
               ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
               : kEof;
  }
  std::string_view remaining() const {
    const auto from = static_cast<std::size_t>(pointer_ + 1);
    return from <= input_.size() ? input_.view().substr(from) : std::string_view{};
  }
  std::string_view from_pointer() const {
    return input_.view().substr(std::min(static_cast<std::size_t>(pointer_), input_.size()));
  }
  bool special() const { return special_; }
  // The scheme is written only here, so that special_ always agrees with it.
  void set_scheme(std::string_view scheme) {
    url_.scheme_ = scheme;
    special_ = is_special_scheme(scheme);
  }

  // Segments must arrive encoded and without a '/', as path_size() and shorten_path() find the
  // boundaries by that character.
  void append_segment(std::string_view segment) {
    url_.path_.push_back('/');
    url_.path_.append(segment);
  }
  // 4.2 Shorten a URL's path
  void shorten_path() {
    // ".." cannot climb above the drive letter of a file URL: "/C:/a" is cut to "/C:", which then
    // stays, whereas "/a" becomes an empty path.
    if (url_.scheme_ == "file" && path_size(url_.path_.view()) == 1 &&
        is_normalized_windows_drive_letter(first_segment(url_.path_.view()))) {
      return;
    }
    const std::size_t last = url_.path_.view().rfind('/');
    if (last != std::string_view::npos) url_.path_.resize(last);
  }
  // base_ must not be null. The states that call this are reached only after the scheme or
  // no_scheme state has checked it.
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  const Url* base_;
  SecretString input_;
  Url url_;
  // Signed, because stepping back from the first character or starting over sets it to -1 until
  // the loop's increment.
  std::ptrdiff_t pointer_ = 0;
  bool special_ = false;
};

// Runs the state machine, one step per pass. A state that wants its successor to see the same
// character decrements pointer_, which the loop's increment undoes. kEof is handed to the states
// like a character, and the loop ends once a state has taken it without stepping back. buffer
// collects the scheme, credentials, host, port, path segment or query in turn, so a state normally
// clears it before handing over.
std::expected<Url, UrlError> UrlParser::run() {
  State state = State::scheme_start;
  SecretString buffer;
  bool at_sign_seen = false;
  // Between '[' and ']' a ':' belongs to the IPv6 address and does not start the port.
  bool inside_brackets = false;
  bool password_token_seen = false;
  const std::ptrdiff_t length = static_cast<std::ptrdiff_t>(input_.size());
  const auto begin_query = [&] {
    url_.query_.emplace();
    state = State::query;
  };
  const auto begin_fragment = [&] {
    url_.fragment_.emplace();
    state = State::fragment;
  };

  for (;; ++pointer_) {
    const int c = c_at(pointer_);
    switch (state) {
      case State::scheme_start:
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower(static_cast<char>(c)));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --pointer_;
        }
        break;

      case State::scheme:
        if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          set_scheme(buffer.view());
          buffer.clear();
          // file has to come first, because it is a special scheme too and would match the tests
          // below.
          if (url_.scheme_ == "file") {
            state = State::file;
          } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            // With a base of the same scheme, "http:foo" is a relative reference; without one it
            // names the host foo.
            state = State::special_relative_or_authority;
          } else if (special()) {
            state = State::special_authority_slashes;
          } else if (remaining().starts_with('/')) {
            state = State::path_or_authority;
            ++pointer_;
          } else {
            // No slash follows the colon, as in "mailto:x". The rest is one string without
            // segments, and such a URL can serve as a base only for a reference that is a
            // fragment.
            url_.opaque_path_ = true;
            state = State::opaque_path;
          }
        } else {
          // Not a scheme after all: start over as a relative reference.
          buffer.clear();
          state = State::no_scheme;
          // The loop's increment makes this 0, so the characters taken for a scheme are read
          // again.
          pointer_ = -1;
        }
        break;

      case State::no_scheme:
        if (base_ == nullptr) return std::unexpected(error("relative URL without a base"));
        if (base_->opaque_path_ && c != '#') {
          return std::unexpected(error("relative URL with a cannot-be-a-base base"));
        }
        if (base_->opaque_path_) {
          set_scheme(base_->scheme_);
          url_.path_ = base_->path_;
          url_.opaque_path_ = true;
          url_.query_ = base_->query_;
          begin_fragment();
        } else if (base_->scheme_ != "file") {
          state = State::relative;
          --pointer_;
        } else {
          state = State::file;
          --pointer_;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && remaining().starts_with('/')) {
          state = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          state = State::relative;
          --pointer_;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --pointer_;
        }
        break;

      case State::relative:
        set_scheme(base_->scheme_);
        if (c == '/' || (special() && c == '\\')) {
          state = State::relative_slash;
        } else {
          // Everything is taken from the base first and then cut back by what the reference
          // brings: "?x" replaces the query, "#x" keeps it, and an empty reference keeps both path
          // and query.
          copy_authority_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            begin_query();
          } else if (c == '#') {
            begin_fragment();
          } else if (c != kEof) {
            url_.query_.reset();
            // Drops the base's last segment, so "c" against "/a/b" gives "/a/c".
            shorten_path();
            state = State::path;
            --pointer_;
          }
        }
        break;

      case State::relative_slash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          // After a single slash the host stays but the path starts anew, so the base's path and
          // query are not copied.
          copy_authority_from_base();
          state = State::path;
          --pointer_;
        }
        break;

      case State::special_authority_slashes:
        if (c == '/' && remaining().starts_with('/')) {
          state = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          state = State::special_authority_ignore_slashes;
          --pointer_;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --pointer_;
        }
        break;

      case State::authority:
        if (c == '@') {
          if (at_sign_seen) {
            // The earlier '@' turns out to be part of the credentials, so it is put back in
            // escaped form. In "a@b@h" the user name is "a" first, and then "%40b" is added.
            SecretString prefixed("%40");
            prefixed.append(buffer.view());
            buffer = std::move(prefixed);
          }
          at_sign_seen = true;
          for (char b : buffer.view()) {
            // Only the first ':' separates user name and password; later ones are encoded, so
            // "u:p:q" has the password "p%3Aq". The flag outlives the buffer, so text between two
            // '@' continues the same part.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            utf8_percent_encode(password_token_seen ? url_.password_ : url_.username_, b,
                                EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::unexpected(error("empty host"));
          // No '@' followed, so the buffered text is the host and is read again. With 'h' at 2 and
          // the '/' after it at 3, pointer_ becomes 1, and the increment lands on 'h'.
          pointer_ -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::unexpected(error("empty host"));
          auto host = parse_host(buffer.view(), !special());
          if (!host) return std::unexpected(host.error());
          url_.host_ = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --pointer_;
          if (special() && buffer.empty()) return std::unexpected(error("empty host"));
          auto host = parse_host(buffer.view(), !special());
          if (!host) return std::unexpected(host.error());
          url_.host_ = std::move(*host);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::port:
        if (is_ascii_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer.view()) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Tested after each digit, so port cannot wrap however many digits follow. Leading
              // zeros are accepted: "00080" is 80.
              if (port > 65535) return std::unexpected(error("invalid port number"));
            }
            if (Url::default_port(url_.scheme_) == port) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::path_start;
          --pointer_;
        } else {
          return std::unexpected(error("invalid port number"));
        }
        break;

      case State::file:
        set_scheme("file");
        url_.host_ = Host{};
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            begin_query();
          } else if (c == '#') {
            begin_fragment();
          } else if (c != kEof) {
            url_.query_.reset();
            // A reference that begins with a drive letter replaces the whole base path, while
            // others drop only its last segment. Against "/C:/a/b", "D|/x" gives "/D:/x" and "x"
            // gives "/C:/a/x".
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path();
            } else {
              url_.path_.clear();
            }
            state = State::path;
            --pointer_;
          }
        } else {
          state = State::path;
          --pointer_;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            // A path from the root stays on the base's drive unless it names a drive itself: "/x"
            // against "/C:/a" gives "/C:/x".
            if (!starts_with_windows_drive_letter(from_pointer())) {
              const std::string_view base_path = base_->path_.view();
              if (path_size(base_path) > 0 &&
                  is_normalized_windows_drive_letter(first_segment(base_path))) {
                append_segment(first_segment(base_path));
              }
            }
          }
          state = State::path;
          --pointer_;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (is_windows_drive_letter(buffer.view())) {
            // The buffer is kept: the path state takes it as the first segment.
            state = State::path;
          } else if (buffer.empty()) {
            url_.host_ = Host{};
            state = State::path_start;
          } else {
            auto host = parse_host(buffer.view(), !special());
            if (!host) return std::unexpected(host.error());
            if (host->kind == HostKind::domain && host->text == "localhost") host = Host{};
            url_.host_ = std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::path_start:
        if (special()) {
          state = State::path;
          if (c != '/' && c != '\\') --pointer_;
        } else if (c == '?') {
          begin_query();
        } else if (c == '#') {
          begin_fragment();
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --pointer_;
        }
        break;

      case State::path:
        if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special() && c == '\\');
          // A dot segment at the very end adds an empty segment, which leaves a trailing slash:
          // "/a/.." gives "/" and "/a/." gives "/a/". If a slash follows, the next segment brings
          // its own.
          if (is_double_dot_segment(buffer.view())) {
            shorten_path();
            if (!slash) append_segment("");
          } else if (is_single_dot_segment(buffer.view()) && !slash) {
            append_segment("");
          } else if (!is_single_dot_segment(buffer.view())) {
            if (url_.scheme_ == "file" && url_.path_.empty() &&
                is_windows_drive_letter(buffer.view())) {
              // Turns "C|" into "C:", so that shorten_path() recognises the drive and keeps it.
              // The bar arrives here unencoded because the path set does not contain it.
              buffer[1] = ':';
            }
            append_segment(buffer.view());
          }
          buffer.clear();
          if (c == '?') {
            begin_query();
          }
          if (c == '#') {
            begin_fragment();
          }
        } else {
          utf8_percent_encode(buffer, static_cast<char>(c), EncodeSet::path);
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          begin_query();
        } else if (c == '#') {
          begin_fragment();
        } else if (c == ' ') {
          // A space before a query or fragment would be lost to trimming on reparse.
          const int next = c_at(pointer_ + 1);
          if (next == '?' || next == '#') {
            url_.path_.append("%20");
          } else {
            url_.path_.push_back(' ');
          }
        } else if (c != kEof) {
          utf8_percent_encode(url_.path_, static_cast<char>(c), EncodeSet::c0_control);
        }
        break;

      case State::query:
        if (c == '#' || c == kEof) {
          // Special schemes encode the apostrophe as well: "it's" becomes "it%27s" in an https
          // query and stays unchanged elsewhere.
          utf8_percent_encode(*url_.query_, buffer.view(),
                              special() ? EncodeSet::special_query : EncodeSet::query);
          buffer.clear();
          if (c == '#') {
            begin_fragment();
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::fragment:
        if (c != kEof)
          utf8_percent_encode(*url_.fragment_, static_cast<char>(c), EncodeSet::fragment);
        break;
    }
    // Tested after the step, so that the states get to see kEof. Even empty input takes more than
    // one pass: the first leaves pointer_ at -1, below the length of 0.
    if (pointer_ >= length) break;
  }
  return std::move(url_);
}

std::expected<Url, UrlError> Url::parse(std::string_view input) {
  return UrlParser(input, nullptr).run();
}

std::expected<Url, UrlError> Url::parse(std::string_view input, const Url& base) {
  return UrlParser(input, &base).run();
}

// 5.1 application/x-www-form-urlencoded parsing
std::vector<FormPair> form_decode(std::string_view input) {
  std::vector<FormPair> output;
  std::size_t start = 0;
  // At the last piece end is size(), so start becomes size() + 1 and the loop stops. Empty pieces
  // are skipped: "a=1&&b" gives two pairs, the second with an empty value.
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view bytes = input.substr(start, end - start);
    start = end + 1;
    if (bytes.empty()) continue;
    // Splitting comes before decoding, so an escaped "%3D" or "%26" stays part of its name or
    // value. Only the first '=' separates: "a=b=c" has the value "b=c".
    const std::size_t eq = bytes.find('=');
    const std::string_view name = bytes.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : bytes.substr(eq + 1);
    auto decode = [](std::string_view part) {
      SecretString plus_as_space(part);
      // '+' has to be replaced before percent-decoding, or a literal plus sent as "%2B" would turn
      // into a space as well.
      std::replace(plus_as_space.data(), plus_as_space.data() + plus_as_space.size(), '+', ' ');
      const auto decoded = percent_decode<SecretString>(plus_as_space.view());
      return utf8_lossy<SecretString>(decoded.view());
    };
    FormPair pair;
    pair.name = std::string(decode(name).view());
    pair.value = decode(value);
    output.push_back(std::move(pair));
  }
  return output;
}

// 5.2 application/x-www-form-urlencoded serializing
namespace {
template <class Out>
void form_encode_into(Out& out, std::string_view text) {
  for (char c : text) {
    // The space has to be caught first, as the form set contains it and would give "%20". A
    // literal '+' is in that set too and becomes "%2B", so form_decode() can tell them apart.
    if (c == ' ') {
      out.push_back('+');
    } else {
      utf8_percent_encode(out, c, EncodeSet::form);
    }
  }
}
}  // namespace

std::string form_encode(std::string_view text) {
  std::string out;
  form_encode_into(out, text);
  return out;
}

// form_decode() gives back the same pairs if names and values are well-formed UTF-8; ill-formed
// sequences come back as U+FFFD.
SecretString form_serialize(std::span<const FormPair> pairs) {
  SecretString out;
  for (const FormPair& pair : pairs) {
    // Each pair writes at least its '=', so out is empty only before the first one, even if that
    // has neither name nor value.
    if (!out.empty()) out.push_back('&');
    form_encode_into(out, pair.name);
    out.push_back('=');
    form_encode_into(out, pair.value.view());
  }
  return out;
}

}  // namespace nb_base
