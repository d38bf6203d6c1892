// The JSON record layer. Reading takes two passes over the text: the first checks it and counts
// the elements of each container, the second builds the tree into blocks of exactly that size,
// so reading costs a small multiple of the text whatever its shape. A text that fails the first
// pass is read once more by a step-by-step replica of nlohmann-json's lexer and parser, whose
// error texts and positions the layer has always given; no copy of the text is made on that path.
#include "nb_base/json.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

#include "nb_base/unicode.hpp"

namespace nb_base::json {
namespace {

template <class I>
std::optional<I> parse_integer(std::string_view lexeme) {
  I n{};
  auto [end, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), n);
  if (ec != std::errc{} || end != lexeme.data() + lexeme.size()) return std::nullopt;
  return n;
}

// The bytes a JSON string cannot hold as they are.
constexpr auto kEscaped = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c)
    t[c] = true;
  t['"'] = t['\\'] = true;
  return t;
}();

// The scans of strings step over eight plain bytes at once, read as one word.
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;

std::uint64_t word_at(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Non-zero when a byte of w (all below 0x80) is below n, n at most 0x80.
constexpr std::uint64_t any_below(std::uint64_t w, unsigned n) {
  return (w - kOnes * n) & ~w & kHighs;
}

constexpr std::uint64_t any_equal(std::uint64_t w, unsigned char b) {
  return any_below(w ^ (kOnes * b), 1);
}

// No byte of w is beyond ASCII or one that kEscaped names.
constexpr bool plain(std::uint64_t w) {
  return ((w & kHighs) | any_below(w, 0x20) | any_equal(w, '"') | any_equal(w, '\\')) == 0;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// An integer outside the 64-bit ranges is a floating number, as nlohmann's lexer makes it.
bool fits_integer(std::string_view lexeme) {
  return lexeme.starts_with('-') ? parse_integer<std::int64_t>(lexeme).has_value()
                                 : parse_integer<std::uint64_t>(lexeme).has_value();
}

// Whether a well-formed number lexeme is a finite double. Out of range is either above the
// largest double (an overflow, refused) or below the smallest (it reads as zero, accepted); the
// decimal exponent of the first significant digit tells which.
bool finite_number(std::string_view lexeme) {
  double d = 0;
  const auto [end, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), d);
  if (ec != std::errc::result_out_of_range) return true;
  std::size_t i = lexeme.starts_with('-') ? 1 : 0;
  long long lead = 0;  // decimal exponent of the first significant digit, before the exponent
  bool seen = false, fraction = false;
  long long integer_digits = 0, fraction_zeros = 0;
  for (; i < lexeme.size() && lexeme[i] != 'e' && lexeme[i] != 'E'; ++i) {
    const char c = lexeme[i];
    if (c == '.') {
      fraction = true;
    } else if (!fraction) {
      if (c != '0' || integer_digits > 0) ++integer_digits;
    } else if (!seen) {
      if (c == '0' && integer_digits == 0)
        ++fraction_zeros;
      else
        seen = true;
    }
  }
  lead = integer_digits > 0 ? integer_digits - 1 : -(fraction_zeros + 1);
  long long exponent = 0;
  if (i < lexeme.size()) {
    ++i;
    const bool negative = lexeme[i] == '-';
    if (lexeme[i] == '-' || lexeme[i] == '+') ++i;
    for (; i < lexeme.size() && exponent < 1'000'000'000; ++i)
      exponent = exponent * 10 + (lexeme[i] - '0');
    if (negative) exponent = -exponent;
  }
  return lead + exponent < 0;
}

// A short, cut piece of outside text for an error message: never the whole of a long input.
std::string fragment(std::string_view text) {
  constexpr std::size_t kMax = 24;
  if (text.size() <= kMax) return std::string(text);
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;  // not inside a UTF-8 sequence
  return std::string(text.substr(0, cut)) + "…";
}

std::string overflow_message(std::string_view lexeme) {
  return "number overflow parsing '" + fragment(lexeme) + "'";
}

// The length of the UTF-8 sequence at p (before end), or 0 when it is not well-formed.
std::size_t utf8_length(const char* p, const char* end) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  const auto left = static_cast<std::size_t>(end - p);
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < left && u[i] >= lo && u[i] <= hi;
  };
  const unsigned char c = u[0];
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of "\uXXXX" at raw[i], stepping over it.
bool code_unit(std::string_view raw, std::size_t& i, std::uint32_t& unit) {
  if (raw.size() - i < 6 || raw[i] != '\\' || raw[i + 1] != 'u') return false;
  unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int h = hex(raw[k]);
    if (h < 0) return false;
    unit = unit << 4 | static_cast<std::uint32_t>(h);
  }
  i += 6;
  return true;
}

// Decodes the escapes of a checked string's raw contents; out receives at most raw.size() bytes.
template <class Put>
void unescape(std::string_view raw, Put put) {
  static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] != '\\') {
      put(raw[i++]);
      continue;
    }
    if (auto k = kFrom.find(raw[i + 1]); k != std::string_view::npos) {
      put(kTo[k]);
      i += 2;
      continue;
    }
    std::uint32_t cp = 0, low = 0;
    code_unit(raw, i, cp);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      code_unit(raw, i, low);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (cp < 0x80) {
      put(static_cast<char>(cp));
    } else if (cp < 0x800) {
      put(static_cast<char>(0xC0 | cp >> 6));
      put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      put(static_cast<char>(0xE0 | cp >> 12));
      put(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      put(static_cast<char>(0xF0 | cp >> 18));
      put(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      put(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      put(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
}

// ---- First pass: check the text, count each non-empty container's elements ----

class Checker {
 public:
  Checker(std::string_view text, std::vector<std::uint32_t>& counts)
      : p_(text.data()), end_(text.data() + text.size()), counts_(counts) {}

  bool run() {
    skip_space();
    if (!value(0)) return false;
    skip_space();
    // nlohmann's lexer takes a NUL byte for the end of the input.
    return p_ == end_ || *p_ == '\0';
  }

 private:
  void skip_space() {
    while (p_ != end_ && is_space(*p_))
      ++p_;
  }

  bool value(std::size_t depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
      case '[':
        return container(depth);
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word)
      return false;
    p_ += word.size();
    return true;
  }

  bool digits() {
    if (p_ == end_ || !is_digit(*p_)) return false;
    while (p_ != end_ && is_digit(*p_))
      ++p_;
    return true;
  }

  bool number() {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    if (p_ != end_ && *p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    bool floating = false;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
      floating = true;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
      floating = true;
    }
    const std::string_view lexeme(start, static_cast<std::size_t>(p_ - start));
    if (!floating && fits_integer(lexeme)) return true;
    return finite_number(lexeme);
  }

  bool escape() {  // p_ on the backslash
    if (end_ - p_ < 2) return false;
    if (std::string_view("\"\\/bfnrt").find(p_[1]) != std::string_view::npos) {
      p_ += 2;
      return true;
    }
    const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
    std::size_t i = 0;
    std::uint32_t unit = 0, low = 0;
    if (!code_unit(rest, i, unit) || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF &&
        (!code_unit(rest, i, low) || low < 0xDC00 || low > 0xDFFF))
      return false;
    p_ += i;
    return true;
  }

  bool string() {  // p_ on the opening quote
    ++p_;
    while (p_ != end_) {
      if (end_ - p_ >= 8 && plain(word_at(p_))) {
        p_ += 8;
        continue;
      }
      const auto c = static_cast<unsigned char>(*p_);
      if (c < 0x80 && !kEscaped[c]) {
        ++p_;
      } else if (c == '"') {
        ++p_;
        return true;
      } else if (c == '\\') {
        if (!escape()) return false;
      } else if (c < 0x80) {
        return false;  // a control character
      } else if (auto n = utf8_length(p_, end_)) {
        p_ += n;
      } else {
        return false;
      }
    }
    return false;
  }

  bool container(std::size_t depth) {
    if (depth >= max_depth) return false;
    const bool object = *p_ == '{';
    const char close = object ? '}' : ']';
    ++p_;
    skip_space();
    if (p_ != end_ && *p_ == close) {
      ++p_;
      return true;
    }
    const std::size_t slot = counts_.size();
    counts_.push_back(0);
    std::uint64_t n = 0;
    for (;;) {
      if (object) {
        if (p_ == end_ || *p_ != '"' || !string()) return false;
        skip_space();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        skip_space();
      }
      if (!value(depth + 1)) return false;
      ++n;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == close) break;
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
    ++p_;
    if (n > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    counts_[slot] = static_cast<std::uint32_t>(n);
    return true;
  }

  const char* p_;
  const char* end_;
  std::vector<std::uint32_t>& counts_;
};

}  // namespace

// ---- Second pass: build the tree of a checked text ----

class ValueBuilder {
 public:
  ValueBuilder(std::string_view text, const std::vector<std::uint32_t>& counts)
      : p_(text.data()),
        end_(text.data() + text.size()),
        line_start_(text.data()),
        counts_(counts) {}

  void run(Value& out) {
    skip_space();
    value(out);
  }

 private:
  Position here() const { return {line_, static_cast<std::uint32_t>(p_ - line_start_)}; }

  // Raw newlines can only stand in whitespace, so lines are counted here alone.
  void skip_space() {
    for (;; ++p_) {
      const char c = *p_;
      if (c == '\n') {
        ++line_;
        line_start_ = p_ + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
    }
  }

  void value(Value& out) {
    switch (*p_) {
      case '[':
        return array(out);
      case '{':
        return object(out);
      case '"':
        return string(out);
      case 't':
        p_ += 4;
        out.tag_ = static_cast<std::uint8_t>(Value::Type::boolean) | Value::kTrue;
        break;
      case 'f':
        p_ += 5;
        out.tag_ = static_cast<std::uint8_t>(Value::Type::boolean);
        break;
      case 'n':
        p_ += 4;
        break;
      default:
        return number(out);
    }
    out.at_ = here();
  }

  void number(Value& out) {
    const char* start = p_;
    bool floating = false;
    for (; p_ != end_; ++p_) {
      const char c = *p_;
      if (c == '.' || c == 'e' || c == 'E') {
        floating = true;
      } else if (!is_digit(c) && c != '-' && c != '+') {
        break;
      }
    }
    const std::string_view lexeme(start, static_cast<std::size_t>(p_ - start));
    auto kind = Value::NumberKind::floating;
    if (!floating && fits_integer(lexeme)) {
      kind = lexeme.starts_with('-') ? Value::NumberKind::negative_integer
                                     : Value::NumberKind::unsigned_integer;
    }
    out.set_text(Value::Type::number, kind, lexeme);
    out.at_ = here();
  }

  // Steps over a checked string (p_ on its opening quote) and gives its raw contents.
  std::string_view scan_string(bool& escaped) {
    const char* start = ++p_;
    escaped = false;
    for (;;) {
      if (end_ - p_ >= 8) {
        const std::uint64_t w = word_at(p_);
        if ((any_equal(w, '"') | any_equal(w, '\\')) == 0) {
          p_ += 8;
          continue;
        }
      }
      const char c = *p_;
      if (c == '"') break;
      if (c == '\\') {
        escaped = true;
        p_ += 2;
      } else {
        ++p_;
      }
    }
    return {start, static_cast<std::size_t>(p_++ - start)};
  }

  void string(Value& out) {
    bool escaped = false;
    const std::string_view raw = scan_string(escaped);
    if (!escaped) {
      out.set_text(Value::Type::string, {}, raw);
    } else {
      // Decoded text is never longer than its escaped form: decode into a wiped buffer of that
      // size, then into the value.
      std::size_t size = 0;
      unescape(raw, [&](char) { ++size; });
      char* to = out.make_text(Value::Type::string, {}, size);
      unescape(raw, [&](char c) { *to++ = c; });
    }
    out.at_ = here();
  }

  void key(std::string& out) {
    bool escaped = false;
    const std::string_view raw = scan_string(escaped);
    if (!escaped) {
      out.assign(raw);
    } else {
      out.reserve(raw.size());
      unescape(raw, [&](char c) { out.push_back(c); });
    }
  }

  template <class L, class Each>
  L elements(char close, Position& at, Each each) {
    ++p_;
    at = here();
    skip_space();
    L list;
    if (*p_ == close) {
      ++p_;
      return list;
    }
    list.reserve(counts_[next_++]);
    for (;;) {
      each(list.emplace_back());
      skip_space();
      if (*p_++ == close) break;
      skip_space();
    }
    return list;
  }

  void array(Value& out) {
    Position at;
    auto items = elements<Value::Array>(']', at, [&](Value& v) { value(v); });
    ::new (out.data_) Value::Array(std::move(items));
    out.tag_ = static_cast<std::uint8_t>(Value::Type::array);
    out.set_positions(at, here());
  }

  void object(Value& out) {
    Position at;
    auto members = elements<Value::Object>('}', at, [&](Value::Member& m) {
      key(m.key);
      m.key_position = here();
      skip_space();
      ++p_;  // the colon
      skip_space();
      value(m.value);
    });
    ::new (out.data_) Value::Object(std::move(members));
    out.tag_ = static_cast<std::uint8_t>(Value::Type::object);
    out.set_positions(at, here());
  }

  const char* p_;
  const char* end_;
  const char* line_start_;
  std::uint32_t line_ = 1;
  const std::vector<std::uint32_t>& counts_;
  std::size_t next_ = 0;
};

namespace {

// ---- The error path: nlohmann-json's lexer and parser, step for step ----

class SyntaxError {
 public:
  explicit SyntaxError(std::string_view text) : text_(text) {}

  // The error nlohmann's parser reports for the text, as the layer words it.
  Error run() {
    if (!parse()) return error_at(std::move(message_), position_of(std::min(read_, text_.size())));
    // The first pass refused what nlohmann accepts; never seen, but still an error.
    return error_at("syntax error", {1, 0});
  }

 private:
  enum class Token {
    uninitialized,
    literal_true,
    literal_false,
    literal_null,
    value_string,
    value_unsigned,
    value_integer,
    value_float,
    begin_array,
    begin_object,
    end_array,
    end_object,
    name_separator,
    value_separator,
    parse_error,
    end_of_input,
    literal_or_value
  };
  static constexpr int kEof = -1;

  static const char* name(Token t) {
    switch (t) {
      case Token::uninitialized:
        return "<uninitialized>";
      case Token::literal_true:
        return "true literal";
      case Token::literal_false:
        return "false literal";
      case Token::literal_null:
        return "null literal";
      case Token::value_string:
        return "string literal";
      case Token::value_unsigned:
      case Token::value_integer:
      case Token::value_float:
        return "number literal";
      case Token::begin_array:
        return "'['";
      case Token::begin_object:
        return "'{'";
      case Token::end_array:
        return "']'";
      case Token::end_object:
        return "'}'";
      case Token::name_separator:
        return "':'";
      case Token::value_separator:
        return "','";
      case Token::parse_error:
        return "<parse error>";
      case Token::end_of_input:
        return "end of input";
      case Token::literal_or_value:
        return "'[', '{', or a literal";
    }
    return "unknown token";
  }

  Position position_of(std::size_t offset) const {
    std::uint32_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
      if (text_[i] == '\n') ++line, line_start = i + 1;
    }
    return {line, static_cast<std::uint32_t>(offset - line_start)};
  }

  // ---- lexer ----

  int get() {
    ++read_;
    if (unget_) {
      unget_ = false;
    } else {
      current_ = next_ < text_.size() ? static_cast<unsigned char>(text_[next_++]) : kEof;
    }
    return current_;
  }
  void unget() {
    unget_ = true;
    --read_;
  }

  Token fail(const char* message) {
    lex_error_ = message;
    return Token::parse_error;
  }

  Token scan() {
    if (read_ == 0 && !skip_bom()) return fail("invalid BOM; must be 0xEF 0xBB 0xBF if given");
    do {
      get();
    } while (current_ == ' ' || current_ == '\t' || current_ == '\n' || current_ == '\r');
    switch (current_) {
      case '[':
        return Token::begin_array;
      case ']':
        return Token::end_array;
      case '{':
        return Token::begin_object;
      case '}':
        return Token::end_object;
      case ':':
        return Token::name_separator;
      case ',':
        return Token::value_separator;
      case 't':
        return scan_literal("true", Token::literal_true);
      case 'f':
        return scan_literal("false", Token::literal_false);
      case 'n':
        return scan_literal("null", Token::literal_null);
      case '"':
        return scan_string();
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return scan_number();
      case '\0':
      case kEof:
        return Token::end_of_input;
      default:
        return fail("invalid literal");
    }
  }

  bool skip_bom() {
    if (get() == 0xEF) return get() == 0xBB && get() == 0xBF;
    unget();
    return true;
  }

  Token scan_literal(std::string_view word, Token token) {
    for (std::size_t i = 1; i < word.size(); ++i) {
      if (get() != static_cast<unsigned char>(word[i])) return fail("invalid literal");
    }
    return token;
  }

  int codepoint() {
    int cp = 0;
    for (int shift : {12, 8, 4, 0}) {
      get();
      const int h = current_ >= 0 ? hex(static_cast<char>(current_)) : -1;
      if (h < 0) return -1;
      cp += h << shift;
    }
    return cp;
  }

  bool next_bytes_in(std::initializer_list<int> ranges) {
    for (auto r = ranges.begin(); r != ranges.end(); r += 2) {
      get();
      if (current_ < r[0] || current_ > r[1]) {
        lex_error_ = "invalid string: ill-formed UTF-8 byte";
        return false;
      }
    }
    return true;
  }

  Token scan_string() {
    static constexpr const char* kControl[32] = {
        "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
        "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
        "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    for (;;) {
      const int c = get();
      if (c == kEof) return fail("invalid string: missing closing quote");
      if (c == '"') return Token::value_string;
      if (c == '\\') {
        switch (get()) {
          case '"':
          case '\\':
          case '/':
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
            continue;
          case 'u':
            break;
          default:
            return fail("invalid string: forbidden character after backslash");
        }
        const int cp1 = codepoint();
        if (cp1 == -1) return fail("invalid string: '\\u' must be followed by 4 hex digits");
        if (cp1 >= 0xD800 && cp1 <= 0xDBFF) {
          if (get() == '\\' && get() == 'u') {
            const int cp2 = codepoint();
            if (cp2 == -1) return fail("invalid string: '\\u' must be followed by 4 hex digits");
            if (cp2 < 0xDC00 || cp2 > 0xDFFF)
              return fail(
                  "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
          } else {
            return fail(
                "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
          }
        } else if (cp1 >= 0xDC00 && cp1 <= 0xDFFF) {
          return fail("invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
        }
        continue;
      }
      if (c < 0x20) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        control_ = "invalid string: control character U+00";
        control_ += kHex[c >> 4];
        control_ += kHex[c & 15];
        control_ += std::string(" (") + kControl[c] + ") must be escaped to \\u00";
        control_ += kHex[c >> 4];
        control_ += kHex[c & 15];
        static constexpr std::string_view kShort = "btn fr";  // 0x08..0x0D
        if (c >= 0x08 && c <= 0x0D && kShort[c - 8] != ' ') {
          control_ += " or \\";
          control_ += kShort[c - 8];
        }
        return fail(control_.c_str());
      }
      if (c < 0x80) continue;
      bool ok = false;
      if (c >= 0xC2 && c <= 0xDF) {
        ok = next_bytes_in({0x80, 0xBF});
      } else if (c == 0xE0) {
        ok = next_bytes_in({0xA0, 0xBF, 0x80, 0xBF});
      } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
        ok = next_bytes_in({0x80, 0xBF, 0x80, 0xBF});
      } else if (c == 0xED) {
        ok = next_bytes_in({0x80, 0x9F, 0x80, 0xBF});
      } else if (c == 0xF0) {
        ok = next_bytes_in({0x90, 0xBF, 0x80, 0xBF, 0x80, 0xBF});
      } else if (c >= 0xF1 && c <= 0xF3) {
        ok = next_bytes_in({0x80, 0xBF, 0x80, 0xBF, 0x80, 0xBF});
      } else if (c == 0xF4) {
        ok = next_bytes_in({0x80, 0x8F, 0x80, 0xBF, 0x80, 0xBF});
      } else {
        lex_error_ = "invalid string: ill-formed UTF-8 byte";
      }
      if (!ok) return Token::parse_error;
    }
  }

  bool digit() { return current_ >= '0' && current_ <= '9'; }

  Token scan_number() {
    const std::size_t start = next_ - 1;
    Token type = Token::value_unsigned;
    if (current_ == '-') {
      type = Token::value_integer;
      get();
      if (!digit()) return fail("invalid number; expected digit after '-'");
    }
    if (current_ == '0') {
      get();
    } else {
      do {
        get();
      } while (digit());
    }
    if (current_ == '.') {
      type = Token::value_float;
      get();
      if (!digit()) return fail("invalid number; expected digit after '.'");
      do {
        get();
      } while (digit());
    }
    if (current_ == 'e' || current_ == 'E') {
      type = Token::value_float;
      get();
      if (current_ == '+' || current_ == '-') {
        get();
        if (!digit()) return fail("invalid number; expected digit after exponent sign");
      } else if (!digit()) {
        return fail("invalid number; expected '+', '-', or digit after exponent");
      }
      do {
        get();
      } while (digit());
    }
    const std::size_t end = current_ == kEof ? next_ : next_ - 1;
    unget();
    lexeme_ = text_.substr(start, end - start);
    if (type != Token::value_float && fits_integer(lexeme_)) return type;
    return Token::value_float;
  }

  // ---- parser ----

  Token next() { return last_ = scan(); }

  bool syntax(Token expected, std::string_view context) {
    message_ = "syntax error ";
    if (!context.empty()) message_ += "while parsing " + std::string(context) + " ";
    message_ += "- ";
    if (last_ == Token::parse_error) {
      message_ += lex_error_;
    } else {
      message_ += std::string("unexpected ") + name(last_);
    }
    if (expected != Token::uninitialized) message_ += std::string("; expected ") + name(expected);
    return false;
  }

  bool open() {
    if (open_ >= max_depth) {
      message_ = "recursion limit exceeded";
      return false;
    }
    ++open_;
    return true;
  }

  bool key_and_colon() {
    if (last_ != Token::value_string) return syntax(Token::value_string, "object key");
    if (next() != Token::name_separator) return syntax(Token::name_separator, "object separator");
    next();
    return true;
  }

  bool parse() {
    next();
    if (!values()) return false;
    if (next() != Token::end_of_input) return syntax(Token::end_of_input, "value");
    return true;
  }

  bool values() {
    std::array<bool, max_depth + 1> in_array{};  // per open container: an array, or an object
    std::size_t depth = 0;
    bool skip_to_state = false;
    for (;;) {
      if (!skip_to_state) {
        switch (last_) {
          case Token::begin_object:
            if (!open()) return false;
            if (next() == Token::end_object) {
              --open_;
              break;
            }
            if (!key_and_colon()) return false;
            in_array[depth++] = false;
            continue;
          case Token::begin_array:
            if (!open()) return false;
            if (next() == Token::end_array) {
              --open_;
              break;
            }
            in_array[depth++] = true;
            continue;
          case Token::value_float:
            if (!finite_number(lexeme_)) {
              message_ = overflow_message(lexeme_);
              return false;
            }
            break;
          case Token::literal_true:
          case Token::literal_false:
          case Token::literal_null:
          case Token::value_integer:
          case Token::value_unsigned:
          case Token::value_string:
            break;
          case Token::parse_error:
            return syntax(Token::uninitialized, "value");
          default:
            return syntax(Token::literal_or_value, "value");
        }
      }
      skip_to_state = false;
      if (depth == 0) return true;
      const bool array = in_array[depth - 1];
      if (next() == Token::value_separator) {
        next();
        if (!array && !key_and_colon()) return false;
        continue;
      }
      if (last_ == (array ? Token::end_array : Token::end_object)) {
        --open_;
        --depth;
        skip_to_state = true;
        continue;
      }
      return array ? syntax(Token::end_array, "array") : syntax(Token::end_object, "object");
    }
  }

  std::string_view text_;
  std::size_t next_ = 0;  // the next byte the lexer takes
  std::size_t read_ = 0;  // the characters it has read, as nlohmann counts them
  int current_ = kEof;
  bool unget_ = false;
  const char* lex_error_ = "";
  std::string control_;
  std::string_view lexeme_;
  Token last_ = Token::uninitialized;
  std::size_t open_ = 0;
  std::string message_;
};

void escape_into(SecretString& out, std::string_view text) {
  // Text that is not UTF-8 would give a document no reader accepts (an item saved so could never
  // be opened again), so each ill-formed sequence is written as U+FFFD.
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii && !is_valid_utf8(text)) {
    escape_into(out, utf8_lossy<SecretString>(text).view());
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!kEscaped[c]) continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default: {
        const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(std::string_view(u, sizeof u));
      }
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

// An integer lexeme outside the 64-bit ranges is still an integer to a reader.
bool integer_lexeme(std::string_view lexeme) {
  return lexeme.find_first_of(".eE") == std::string_view::npos;
}

// What a value is, for a type or value error: its contents quoted only as a short, cut fragment
// (a wrong-typed member may be as long as the whole input), and never when redacted.
std::string describe(const Value& v, bool redact) {
  auto quoted = [&](std::string_view kind) {
    return redact ? std::string(kind) : std::string(kind) + " `" + fragment(v.text()) + "`";
  };
  switch (v.type()) {
    case Value::Type::null:
      return "null";
    case Value::Type::boolean:
      return redact ? "boolean" : std::string("boolean `") + (v.as_bool() ? "true" : "false") + "`";
    case Value::Type::number:
      return quoted(v.is_integer() ? "integer" : "floating point");
    case Value::Type::string: {
      if (redact) return "string";
      const std::string cut = fragment(v.text());
      const bool was_cut = cut.size() < v.text().size();
      SecretString s;
      escape_into(s, was_cut ? std::string_view(cut).substr(0, cut.size() - 3) : v.text());
      std::string out = "string " + std::string(s.view());
      if (was_cut) out.insert(out.size() - 1, "…");
      return out;
    }
    case Value::Type::array:
      return "sequence";
    case Value::Type::object:
      return "map";
  }
  return "value";
}

}  // namespace

std::string Error::to_string() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---- Value ----

namespace {
// The 16 inline bytes' last one is left to the tag; a number or string of up to kInline bytes
// keeps its size in byte 14. A heap text keeps its pointer in bytes 0..7 and its size in 8..13;
// a container keeps its list in bytes 0..7 and its end position in 8..14: the line as an offset
// from the opening bracket's line (3 bytes) and the column (4 bytes).
constexpr std::size_t kSizeByte = 14;
constexpr std::uint32_t kMaxLineDelta = (1u << 24) - 1;

// A call into libsodium for 15 bytes would cost more than the move; the barrier keeps the
// stores.
void wipe_small(unsigned char* p, std::size_t n) noexcept {
  std::memset(p, 0, n);
  asm volatile("" : : "r"(p) : "memory");
}
}  // namespace

std::string_view Value::text() const noexcept {
  const Type t = type();
  if (t != Type::number && t != Type::string) return {};
  if (tag_ & kHeap) {
    const char* p = nullptr;
    std::uint64_t size = 0;
    std::memcpy(&p, data_, sizeof p);
    std::memcpy(&size, data_ + 8, 6);
    return {p, static_cast<std::size_t>(size)};
  }
  return {reinterpret_cast<const char*>(data_), data_[kSizeByte]};
}

char* Value::make_text(Type type, NumberKind kind, std::size_t size) {
  if (tag_ != 0) destroy();
  tag_ = static_cast<std::uint8_t>(static_cast<std::uint8_t>(type) | static_cast<std::uint8_t>(kind)
                                                                         << kKindShift);
  if (size <= kInline) {
    data_[kSizeByte] = static_cast<unsigned char>(size);
    return reinterpret_cast<char*>(data_);
  }
  if (size >= (std::uint64_t{1} << 48)) throw std::bad_alloc();
  char* p = static_cast<char*>(::operator new(size));
  const std::uint64_t size64 = size;
  std::memcpy(data_, &p, sizeof p);
  std::memcpy(data_ + 8, &size64, 6);
  tag_ |= kHeap;
  return p;
}

void Value::take(Value& other) noexcept {
  // A list is a pointer, so its bytes move with the rest.
  std::memcpy(data_, other.data_, sizeof data_);
  other.tag_ = 0;
  wipe_small(other.data_, sizeof data_);
}

void Value::destroy() noexcept {
  switch (type()) {
    case Type::array:
      list<Array>().~Array();
      break;
    case Type::object:
      list<Object>().~Object();
      break;
    case Type::number:
    case Type::string:
      if (tag_ & kHeap) {
        const auto t = text();
        nb_base::wipe(const_cast<char*>(t.data()), t.size());
        ::operator delete(const_cast<char*>(t.data()));
      }
      break;
    case Type::null:
    case Type::boolean:
      break;
  }
  tag_ = 0;
  wipe_small(data_, sizeof data_);
}

Value::Value(const Value& other) : at_(other.at_), data_{} {
  switch (other.type()) {
    case Type::array:
      ::new (data_) Array(other.list<Array>());
      break;
    case Type::object:
      ::new (data_) Object(other.list<Object>());
      break;
    case Type::number:
    case Type::string:
      set_text(other.type(), other.number_kind(), other.text());
      break;
    case Type::null:
    case Type::boolean:
      break;
  }
  // The end position and the flags come along; a copied list has no header end unless the
  // original had one.
  if (other.is_array() || other.is_object()) {
    std::memcpy(data_ + 8, other.data_ + 8, 7);
    tag_ = other.tag_;
    if (!(tag_ & kEndInline)) set_positions(other.at_, other.end_position());
  } else {
    tag_ = other.tag_;
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

Position Value::end_position() const noexcept {
  if (!is_array() && !is_object()) return at_;
  if (tag_ & kEndInline) {
    std::uint32_t delta = 0, column = 0;
    std::memcpy(&delta, data_ + 8, 3);
    std::memcpy(&column, data_ + 11, 4);
    return {at_.line + delta, column};
  }
  auto header_end = [](const auto& l) { return l.h_ ? l.h_->end : Position{}; };
  return is_array() ? header_end(list<Array>()) : header_end(list<Object>());
}

void Value::set_positions(Position at, Position end) noexcept {
  at_ = at;
  if (!is_array() && !is_object()) return;
  if (end.line >= at.line && end.line - at.line <= kMaxLineDelta) {
    const std::uint32_t delta = end.line - at.line;
    std::memcpy(data_ + 8, &delta, 3);
    std::memcpy(data_ + 11, &end.column, 4);
    tag_ |= kEndInline;
    return;
  }
  // Rare (a container over millions of lines): the end goes into the list's header, which an
  // empty list is given for it.
  auto store = [&](auto& l) {
    using Header = typename std::remove_reference_t<decltype(l)>::Header;
    if (!l.h_) {
      void* p = ::operator new(sizeof(Header), std::nothrow);
      if (!p) return;
      l.h_ = ::new (p) Header{0, 0, {}};
    }
    l.h_->end = end;
    tag_ &= static_cast<std::uint8_t>(~kEndInline);
  };
  is_array() ? store(list<Array>()) : store(list<Object>());
}

const Value::Array& Value::no_items() noexcept {
  static const Array none;
  return none;
}
const Value::Object& Value::no_members() noexcept {
  static const Object none;
  return none;
}
Value::Array& Value::scratch_items() noexcept {
  thread_local Array scratch;
  scratch.clear();
  return scratch;
}
Value::Object& Value::scratch_members() noexcept {
  thread_local Object scratch;
  scratch.clear();
  return scratch;
}

Value Value::boolean(bool b) {
  Value v;
  v.tag_ = static_cast<std::uint8_t>(Type::boolean) | (b ? kTrue : 0);
  return v;
}

Value Value::unsigned_integer(std::uint64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return number(NumberKind::unsigned_integer, std::string_view(buf, r.ptr));
}

Value Value::integer(std::int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return number(n < 0 ? NumberKind::negative_integer : NumberKind::unsigned_integer,
                std::string_view(buf, r.ptr));
}

Value Value::number(NumberKind kind, std::string_view lexeme) {
  Value v;
  v.set_text(Type::number, kind, lexeme);
  return v;
}

Value Value::string(std::string_view text) {
  Value v;
  v.set_text(Type::string, NumberKind::unsigned_integer, text);
  return v;
}

Value Value::array() {
  return array(Array{});
}
Value Value::object() {
  return object(Object{});
}

Value Value::array(Array items) {
  Value v;
  ::new (v.data_) Array(std::move(items));
  v.tag_ = static_cast<std::uint8_t>(Type::array);
  return v;
}

Value Value::object(Object members) {
  Value v;
  ::new (v.data_) Object(std::move(members));
  v.tag_ = static_cast<std::uint8_t>(Type::object);
  return v;
}

std::optional<std::uint64_t> Value::as_u64() const noexcept {
  if (!is_number()) return std::nullopt;
  if (number_kind() == NumberKind::unsigned_integer) return parse_integer<std::uint64_t>(text());
  if (number_kind() == NumberKind::negative_integer && text() == "-0") return 0;
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const noexcept {
  if (!is_number() || number_kind() == NumberKind::floating) return std::nullopt;
  return parse_integer<std::int64_t>(text());
}

bool Value::is_integer() const noexcept {
  return is_number() && (number_kind() != NumberKind::floating || integer_lexeme(text()));
}

const Value* Value::find(std::string_view key) const noexcept {
  for (const auto& m : members()) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

void Value::set(std::string_view key, Value value) {
  auto& members = this->members();
  bool done = false;
  for (auto it = members.begin(); it != members.end();) {
    if (it->key != key) {
      ++it;
    } else if (!done) {
      it->value = std::move(value);
      done = true;
      ++it;
    } else {
      it = members.erase(it);
    }
  }
  if (!done) members.push_back({std::string(key), std::move(value), {}});
}

bool operator==(const Value& a, const Value& b) noexcept {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::Type::null:
      return true;
    case Value::Type::boolean:
      return a.as_bool() == b.as_bool();
    case Value::Type::number:
      return a.number_kind() == b.number_kind() && a.text() == b.text();
    case Value::Type::string:
      return a.text() == b.text();
    case Value::Type::array:
      return a.items() == b.items();
    case Value::Type::object:
      return a.members() == b.members();
  }
  return false;
}

static_assert(sizeof(Value) == 24);

// ---- Parsing ----

std::expected<Value, Error> parse(std::string_view text) {
  // nlohmann skips a byte-order mark; it is not JSON whitespace.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(error_at("expected value", {1, 1}));
  try {
    std::vector<std::uint32_t> counts;
    if (!Checker(text, counts).run()) return std::unexpected(SyntaxError(text).run());
    counts.shrink_to_fit();
    Value out;
    ValueBuilder(text, counts).run(out);
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(error_at("out of memory while parsing", {}));
  }
}

// ---- Writing ----

// Room for a typical record, so the text is not copied (and wiped) at every doubling.
Writer::Writer() {
  out_.reserve(256);
}

void Writer::separate() {
  if (comma_) out_.push_back(',');
  comma_ = true;
}

void Writer::null() {
  separate();
  out_.append("null");
}

void Writer::boolean(bool b) {
  separate();
  out_.append(b ? "true" : "false");
}

void Writer::number(std::uint64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  number_lexeme(std::string_view(buf, r.ptr));
}

void Writer::number(std::int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  number_lexeme(std::string_view(buf, r.ptr));
}

void Writer::number_lexeme(std::string_view lexeme) {
  separate();
  out_.append(lexeme);
}

void Writer::string(std::string_view text) {
  separate();
  escape_into(out_, text);
}

void Writer::begin_object() {
  separate();
  out_.push_back('{');
  comma_ = false;
}

void Writer::key(std::string_view name) {
  separate();
  escape_into(out_, name);
  out_.push_back(':');
  comma_ = false;
}

void Writer::end_object() {
  out_.push_back('}');
  comma_ = true;
}

void Writer::begin_array() {
  separate();
  out_.push_back('[');
  comma_ = false;
}

void Writer::end_array() {
  out_.push_back(']');
  comma_ = true;
}

void Writer::value(const Value& v) {
  switch (v.type()) {
    case Value::Type::null:
      null();
      break;
    case Value::Type::boolean:
      boolean(v.as_bool());
      break;
    case Value::Type::number:
      number_lexeme(v.text());
      break;
    case Value::Type::string:
      string(v.text());
      break;
    case Value::Type::array:
      begin_array();
      for (const auto& item : v.items())
        value(item);
      end_array();
      break;
    case Value::Type::object:
      begin_object();
      for (const auto& m : v.members()) {
        key(m.key);
        value(m.value);
      }
      end_object();
      break;
  }
}

std::string Writer::take_string() {
  std::string s(out_.view());
  out_.clear();
  comma_ = false;
  return s;
}

SecretString Writer::take_secret() {
  SecretString s = std::move(out_);
  comma_ = false;
  return s;
}

// ---- Errors ----

Error error_at(std::string message, Position at) {
  return {std::move(message), at.line, at.column};
}

Error missing_field(std::string_view name, Position at) {
  return error_at("missing field `" + std::string(name) + "`", at);
}

Error duplicate_field(std::string_view name, Position at) {
  return error_at("duplicate field `" + std::string(name) + "`", at);
}

Error invalid_type(const Value& v, std::string_view expected, bool redact) {
  return error_at("invalid type: " + describe(v, redact) + ", expected " + std::string(expected),
                  v.position());
}

Error invalid_value(const Value& v, std::string_view expected, bool redact) {
  return error_at("invalid value: " + describe(v, redact) + ", expected " + std::string(expected),
                  v.position());
}

Error invalid_length(std::size_t length, std::string_view expected, Position at) {
  return error_at(
      "invalid length " + std::to_string(length) + ", expected " + std::string(expected), at);
}

Error unknown_variant(std::string_view word, std::span<const std::string_view> words, Position at,
                      bool one_of) {
  std::string m = "unknown variant `" + fragment(word) + "`, ";
  if (words.empty()) {
    m += "there are no variants";
  } else if (words.size() == 1) {
    m += "expected `" + std::string(words[0]) + "`";
  } else if (words.size() == 2) {
    m += "expected `" + std::string(words[0]) + "` or `" + std::string(words[1]) + "`";
  } else {
    m += one_of ? "expected one of " : "expected ";
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i > 0) m += ", ";
      m += "`" + std::string(words[i]) + "`";
    }
  }
  return error_at(std::move(m), at);
}

std::string struct_text(std::string_view name) {
  return "struct " + std::string(name);
}

std::string struct_length_text(std::string_view name, std::size_t fields) {
  return struct_text(name) + " with " + std::to_string(fields) +
         (fields == 1 ? " element" : " elements");
}

// ---- Codec helpers ----

namespace detail {

Status read_word(const Value& v, std::span<const std::string_view> words, std::size_t& index,
                 WordForms forms) {
  auto lookup = [&](std::string_view word, Position at) -> Status {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == word) {
        index = i;
        return {};
      }
    }
    return std::unexpected(unknown_variant(word, words, at, forms.one_of));
  };
  if (v.is_string()) return lookup(v.text(), v.position());
  if (v.is_object() && forms.object_form) {
    // The form {"word": null} of a variant without data.
    if (v.members().size() != 1) {
      return std::unexpected(
          invalid_length(v.members().size(), "map with a single key", v.position()));
    }
    const auto& m = v.members().front();
    if (auto r = lookup(m.key, m.key_position); !r) return r;
    if (!m.value.is_null()) return std::unexpected(invalid_type(m.value, "unit variant"));
    return {};
  }
  return std::unexpected(invalid_type(v, "variant identifier"));
}

Status read_base64url(const Value& v, Bytes* plain, SecretBytes* secret) {
  if (!v.is_string()) {
    return std::unexpected(invalid_type(v, "a base64url string", secret != nullptr));
  }
  if (plain) {
    auto r = base64url_decode<Bytes>(v.text());
    if (!r) return std::unexpected(error_at(r.error().message, v.position()));
    *plain = std::move(*r);
  } else {
    auto r = base64url_decode<SecretBytes>(v.text());
    if (!r) return std::unexpected(error_at(r.error().message, v.position()));
    *secret = std::move(*r);
  }
  return {};
}

Status read_uuid(const Value& v, Uuid& out) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a UUID string"));
  auto r = Uuid::parse(v.text());
  if (!r)
    return std::unexpected(error_at("UUID parsing failed: " + r.error().message, v.position()));
  out = *r;
  return {};
}

}  // namespace detail
}  // namespace nb_base::json
