// The JSON record layer. nlohmann-json's SAX parser is the lexer; the tree it builds keeps what
// nlohmann's own value type loses (member order, duplicates, lexemes, positions).
#include "nb_base/json.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

namespace nb_base::json::detail {
// The lexer keeps the raw bytes of the token it is reading in a std::vector of the input's
// character type and frees it unwiped, so every string value (passwords included) would be left
// behind in freed memory. The input is read as bytes of this type of ours instead, whose
// std::allocator wipes each block it frees.
enum class LexByte : unsigned char {};
}  // namespace nb_base::json::detail

template <>
struct std::allocator<nb_base::json::detail::LexByte> {
  using value_type = nb_base::json::detail::LexByte;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using propagate_on_container_move_assignment = std::true_type;
  using is_always_equal = std::true_type;

  allocator() noexcept = default;
  template <class U>
  allocator(const allocator<U>&) noexcept {}
  value_type* allocate(std::size_t n) { return static_cast<value_type*>(::operator new(n)); }
  void deallocate(value_type* p, std::size_t n) noexcept {
    nb_base::wipe(p, n);
    ::operator delete(p);
  }
  friend bool operator==(const allocator&, const allocator&) noexcept { return true; }
};

#include <nlohmann/json.hpp>

#include "nb_base/unicode.hpp"

namespace nb_base::json {
namespace {

using detail::LexByte;

// Strings decoded by the lexer live in wiping storage, since passwords pass through it.
using WipingStdString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
using SaxJson = nlohmann::basic_json<std::map, std::vector, WipingStdString>;

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// An iterator over the text, as LexByte, that publishes how far the lexer has read.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = LexByte;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = LexByte;

  const char* p = nullptr;
  const char** mark = nullptr;

  LexByte operator*() const { return static_cast<LexByte>(static_cast<unsigned char>(*p)); }
  CountingIterator& operator++() {
    ++p;
    *mark = p;
    return *this;
  }
  CountingIterator operator++(int) {
    auto old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p == o.p; }
};

// nlohmann's messages quote the token last read; that may be a piece of a secret, so it is cut.
std::string syntax_message(const nlohmann::detail::exception& ex) {
  std::string_view what = ex.what();
  if (auto s = what.find("syntax error"); s != std::string_view::npos) {
    what.remove_prefix(s);
  } else if (auto b = what.find("] "); b != std::string_view::npos) {
    what.remove_prefix(b + 2);
  }
  auto last = what.find("; last read: '");
  if (last == std::string_view::npos) return std::string(what);
  std::string out(what.substr(0, last));
  static constexpr std::string_view kTokens[] = {"true literal",
                                                 "false literal",
                                                 "null literal",
                                                 "string literal",
                                                 "number literal",
                                                 "'['",
                                                 "'{'",
                                                 "']'",
                                                 "'}'",
                                                 "':'",
                                                 "','",
                                                 "end of input",
                                                 "'[', '{', or a literal"};
  for (auto token : kTokens) {
    std::string expected = "; expected " + std::string(token);
    if (what.ends_with(expected)) {
      out += expected;
      break;
    }
  }
  return out;
}

template <class I>
std::optional<I> parse_integer(std::string_view lexeme) {
  I n{};
  auto [end, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), n);
  if (ec != std::errc{} || end != lexeme.data() + lexeme.size()) return std::nullopt;
  return n;
}

class TreeBuilder {
 public:
  using string_t = WipingStdString;

  explicit TreeBuilder(std::string_view text) : text_(text), cur_(text.data()) {}

  const char** mark() { return &cur_; }
  Value& root() { return root_; }
  Error& error() { return error_; }

  bool null() { return add(Value{}, token_end()); }
  bool boolean(bool b) { return add(Value::boolean(b), token_end()); }
  bool number_integer(std::int64_t n) {
    // The lexer gives only negative numbers this way; 0 comes from "-0".
    return add(
        n == 0 ? Value::number(Value::NumberKind::negative_integer, "-0") : Value::integer(n),
        number_end());
  }
  bool number_unsigned(std::uint64_t n) { return add(Value::unsigned_integer(n), number_end()); }
  template <class S>  // the binary readers, instantiated but unused, pass a std::string
  bool number_float(double, const S& lexeme) {
    return add(Value::number(Value::NumberKind::floating, std::string_view(lexeme)), number_end());
  }
  bool string(string_t& s) {
    bool ok = add(Value::string(std::string_view(s)), token_end());
    wipe(s.data(), s.size());
    return ok;
  }
  bool binary(SaxJson::binary_t&) { return false; }  // not produced by the JSON lexer
  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool key(string_t& k) {
    pending_key_.assign(k.data(), k.size());
    pending_key_at_ = position_of(offset());
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    error_ = error_at(syntax_message(ex), position_of(std::min(position, text_.size())));
    return false;
  }

 private:
  struct Frame {
    Value value;
    std::string key;
    Position key_at;
  };

  std::size_t offset() const { return static_cast<std::size_t>(cur_ - text_.data()); }
  Position token_end() { return position_of(offset()); }
  // The lexer reads one character past a number unless the text ends there.
  Position number_end() {
    std::size_t end = offset();
    if (end > 0 && !is_number_char(text_[end - 1])) --end;
    return position_of(end);
  }

  Position position_of(std::size_t offset) {
    if (offset < scanned_) scanned_ = 0, line_ = 1, line_start_ = 0;
    for (; scanned_ < offset; ++scanned_) {
      if (text_[scanned_] == '\n') ++line_, line_start_ = scanned_ + 1;
    }
    return {static_cast<std::uint32_t>(line_), static_cast<std::uint32_t>(offset - line_start_)};
  }

  bool open(Value v) {
    Position at = token_end();
    if (stack_.size() >= max_depth) {
      error_ = error_at("recursion limit exceeded", at);
      return false;
    }
    v.set_positions(at, at);
    Frame f{std::move(v), {}, {}};
    if (!stack_.empty() && stack_.back().value.is_object()) {
      f.key = std::move(pending_key_);
      f.key_at = pending_key_at_;
    }
    stack_.push_back(std::move(f));
    return true;
  }

  bool close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    f.value.set_positions(f.value.position(), token_end());
    return insert(std::move(f.value), std::move(f.key), f.key_at);
  }

  bool add(Value v, Position at) {
    v.set_positions(at, at);
    if (!stack_.empty() && stack_.back().value.is_object()) {
      return insert(std::move(v), std::move(pending_key_), pending_key_at_);
    }
    return insert(std::move(v), {}, {});
  }

  bool insert(Value v, std::string key, Position key_at) {
    if (stack_.empty()) {
      root_ = std::move(v);
    } else if (auto& top = stack_.back().value; top.is_array()) {
      top.items().push_back(std::move(v));
    } else {
      top.members().push_back({std::move(key), std::move(v), key_at});
    }
    return true;
  }

  std::string_view text_;
  const char* cur_;
  std::vector<Frame> stack_;
  std::string pending_key_;
  Position pending_key_at_;
  Value root_;
  Error error_;
  std::size_t scanned_ = 0, line_ = 1, line_start_ = 0;
};

// The bytes a JSON string cannot hold as they are.
constexpr auto kEscaped = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c)
    t[c] = true;
  t['"'] = t['\\'] = true;
  return t;
}();

// A strict reader for well-formed text, which is nearly all the text we read: it builds the same
// tree, with the same positions, straight from the input, without the lexer's growing token
// buffer. It gives up on anything it does not plainly accept (any fault, a lone surrogate, a
// number out of double's range, nesting too deep); parse() then reads the text again through the
// SAX path above, whose verdict and error texts stand.
class FastReader {
 public:
  explicit FastReader(std::string_view text)
      : p_(text.data()), end_(text.data() + text.size()), line_start_(text.data()) {}

  bool read(Value& out) {
    skip_space();
    if (!value(out, 0)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  Position here() const { return {line_, static_cast<std::uint32_t>(p_ - line_start_)}; }

  // Raw newlines can only stand in whitespace, so lines are counted here alone.
  void skip_space() {
    for (; p_ != end_; ++p_) {
      const char c = *p_;
      if (c == '\n') {
        ++line_;
        line_start_ = p_ + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
    }
  }

  bool value(Value& out, std::size_t depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(out, depth);
      case '[':
        return array(out, depth);
      case '"':
        return string_value(out);
      case 't':
        return literal("true", Value::boolean(true), out);
      case 'f':
        return literal("false", Value::boolean(false), out);
      case 'n':
        return literal("null", Value{}, out);
      default:
        return number(out);
    }
  }

  bool literal(std::string_view word, Value v, Value& out) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word)
      return false;
    p_ += word.size();
    out = std::move(v);
    out.set_positions(here(), here());
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }
  bool digits() {
    if (p_ == end_ || !digit(*p_)) return false;
    while (p_ != end_ && digit(*p_))
      ++p_;
    return true;
  }

  bool number(Value& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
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
    // An integer outside the 64-bit ranges is a floating number, as the lexer makes it.
    if (!floating) {
      floating =
          negative ? !parse_integer<std::int64_t>(lexeme) : !parse_integer<std::uint64_t>(lexeme);
    }
    auto kind = Value::NumberKind::floating;
    if (floating) {
      double d = 0;
      auto [end, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), d);
      if (ec != std::errc{} || end != p_) return false;  // overflow is the SAX path's error
    } else {
      kind = negative ? Value::NumberKind::negative_integer : Value::NumberKind::unsigned_integer;
    }
    out = Value::number(kind, lexeme);
    out.set_positions(here(), here());
    return true;
  }

  // The length of the UTF-8 sequence at p_, or 0 when it is not well-formed.
  std::size_t utf8_length() const {
    const auto* u = reinterpret_cast<const unsigned char*>(p_);
    const auto left = static_cast<std::size_t>(end_ - p_);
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

  // Steps over a string (p_ on its opening quote) and gives its raw contents.
  bool scan_string(std::string_view& raw, bool& escaped) {
    const char* start = ++p_;
    escaped = false;
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c < 0x80 && !kEscaped[c]) {
        ++p_;
        continue;
      }
      if (c == '"') {
        raw = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        // The escape itself is checked when it is decoded.
        escaped = true;
        if (++p_ == end_) return false;
        ++p_;
      } else if (auto n = utf8_length()) {
        p_ += n;
      } else {
        return false;
      }
    }
    return false;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  static bool code_unit(std::string_view raw, std::size_t& i, std::uint32_t& unit) {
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

  // Decodes the escapes of raw into out (whose capacity is raw's size, which is never exceeded).
  template <class Out>
  static bool unescape(std::string_view raw, Out& out) {
    static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
    for (std::size_t i = 0; i < raw.size();) {
      if (raw[i] != '\\') {
        out.push_back(raw[i++]);
        continue;
      }
      if (auto k = kFrom.find(raw[i + 1]); k != std::string_view::npos) {
        out.push_back(kTo[k]);
        i += 2;
        continue;
      }
      std::uint32_t cp = 0;
      if (!code_unit(raw, i, cp) || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        std::uint32_t low = 0;
        if (!code_unit(raw, i, low) || low < 0xDC00 || low > 0xDFFF) return false;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
      } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | cp >> 6));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | cp >> 12));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      } else {
        out.push_back(static_cast<char>(0xF0 | cp >> 18));
        out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      }
    }
    return true;
  }

  bool string_value(Value& out) {
    std::string_view raw;
    bool escaped = false;
    if (!scan_string(raw, escaped)) return false;
    if (!escaped) {
      out = Value::string(raw);
    } else {
      SecretString text;
      text.reserve(raw.size());  // so it never grows and leaves a copy behind
      if (!unescape(raw, text)) return false;
      out = Value::string(text.view());
    }
    out.set_positions(here(), here());
    return true;
  }

  bool key(std::string& out) {
    std::string_view raw;
    bool escaped = false;
    if (!scan_string(raw, escaped)) return false;
    if (!escaped) {
      out.assign(raw);
      return true;
    }
    out.reserve(raw.size());
    return unescape(raw, out);
  }

  // Elements and members are gathered on one stack for the whole text and moved into a vector of
  // their exact size when their container closes, so no container grows.
  template <class Out, class Stack>
  static Out take(Stack& stack, std::size_t base) {
    Out out(std::make_move_iterator(stack.begin() + static_cast<std::ptrdiff_t>(base)),
            std::make_move_iterator(stack.end()));
    stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(base), stack.end());
    return out;
  }

  bool array(Value& out, std::size_t depth) {
    if (depth >= max_depth) return false;
    ++p_;
    const Position at = here();
    const std::size_t base = items_.size();
    skip_space();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
    } else {
      for (;;) {
        Value v;
        if (!value(v, depth + 1)) return false;
        items_.push_back(std::move(v));
        skip_space();
        if (p_ == end_) return false;
        if (*p_ == ']') break;
        if (*p_ != ',') return false;
        ++p_;
        skip_space();
      }
      ++p_;
    }
    out = Value::array(take<Value::Array>(items_, base));
    out.set_positions(at, here());
    return true;
  }

  bool object(Value& out, std::size_t depth) {
    if (depth >= max_depth) return false;
    ++p_;
    const Position at = here();
    const std::size_t base = members_.size();
    skip_space();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
    } else {
      for (;;) {
        Value::Member m;
        if (p_ == end_ || *p_ != '"' || !key(m.key)) return false;
        m.key_position = here();
        skip_space();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        skip_space();
        if (!value(m.value, depth + 1)) return false;
        members_.push_back(std::move(m));
        skip_space();
        if (p_ == end_) return false;
        if (*p_ == '}') break;
        if (*p_ != ',') return false;
        ++p_;
        skip_space();
      }
      ++p_;
    }
    out = Value::object(take<Value::Object>(members_, base));
    out.set_positions(at, here());
    return true;
  }

  const char* p_;
  const char* end_;
  const char* line_start_;
  std::uint32_t line_ = 1;
  // Values wipe their own text and keys are no secrets, so these need no wiping allocator.
  std::vector<Value> items_;
  std::vector<Value::Member> members_;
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

std::string describe(const Value& v, bool redact) {
  auto quoted = [&](std::string_view kind) {
    return redact ? std::string(kind) : std::string(kind) + " `" + std::string(v.text()) + "`";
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
      SecretString s;
      escape_into(s, v.text());
      return "string " + std::string(s.view());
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

detail::WipedText::WipedText(std::string_view text) : size_(text.size()) {
  char* to = small_;
  if (size_ > kInline) to = heap_ = static_cast<char*>(::operator new(size_));
  std::memcpy(to, text.data(), size_);
}

void detail::WipedText::free_heap() noexcept {
  nb_base::wipe(heap_, size_);
  ::operator delete(heap_);
}

Value Value::boolean(bool b) {
  Value v;
  v.type_ = Type::boolean;
  v.bool_ = b;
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
  v.type_ = Type::number;
  v.kind_ = kind;
  v.text_ = detail::WipedText(lexeme);
  return v;
}

Value Value::string(std::string_view text) {
  Value v;
  v.type_ = Type::string;
  v.text_ = detail::WipedText(text);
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
  v.type_ = Type::array;
  v.items_ = std::move(items);
  return v;
}

Value Value::object(Object members) {
  Value v;
  v.type_ = Type::object;
  v.members_ = std::move(members);
  return v;
}

std::optional<std::uint64_t> Value::as_u64() const noexcept {
  if (type_ != Type::number) return std::nullopt;
  if (kind_ == NumberKind::unsigned_integer) return parse_integer<std::uint64_t>(text());
  if (kind_ == NumberKind::negative_integer && text() == "-0") return 0;
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const noexcept {
  if (type_ != Type::number || kind_ == NumberKind::floating) return std::nullopt;
  return parse_integer<std::int64_t>(text());
}

bool Value::is_integer() const noexcept {
  return type_ == Type::number && (kind_ != NumberKind::floating || integer_lexeme(text()));
}

const Value* Value::find(std::string_view key) const noexcept {
  for (const auto& m : members_) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

void Value::set(std::string_view key, Value value) {
  bool done = false;
  for (auto it = members_.begin(); it != members_.end();) {
    if (it->key != key) {
      ++it;
    } else if (!done) {
      it->value = std::move(value);
      done = true;
      ++it;
    } else {
      it = members_.erase(it);
    }
  }
  if (!done) members_.push_back({std::string(key), std::move(value), {}});
}

bool operator==(const Value& a, const Value& b) noexcept {
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case Value::Type::null:
      return true;
    case Value::Type::boolean:
      return a.bool_ == b.bool_;
    case Value::Type::number:
      return a.kind_ == b.kind_ && a.text() == b.text();
    case Value::Type::string:
      return a.text() == b.text();
    case Value::Type::array:
      return a.items_ == b.items_;
    case Value::Type::object:
      return a.members_ == b.members_;
  }
  return false;
}

// ---- Parsing ----

namespace {
std::expected<Value, Error> parse_sax(std::string_view text) {
  TreeBuilder builder(text);
  CountingIterator first{text.data(), builder.mark()};
  CountingIterator last{text.data() + text.size(), builder.mark()};
  bool ok = false;
  try {
    ok = SaxJson::sax_parse(first, last, &builder);
  } catch (const std::exception&) {
    // The SAX parser reports through parse_error; anything thrown is memory exhaustion.
    return std::unexpected(error_at("out of memory while parsing", {}));
  }
  if (!ok) return std::unexpected(std::move(builder.error()));
  return std::move(builder.root());
}
}  // namespace

namespace {
// nlohmann skips a byte-order mark; it is not JSON whitespace.
bool starts_with_bom(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF");
}
}  // namespace

std::expected<Value, Error> parse(std::string_view text) {
  if (starts_with_bom(text)) return std::unexpected(error_at("expected value", {1, 1}));
  try {
    Value fast;
    if (FastReader(text).read(fast)) return fast;
  } catch (const std::exception&) {
    return std::unexpected(error_at("out of memory while parsing", {}));
  }
  return parse_sax(text);
}

std::expected<Value, Error> detail::parse_with_lexer(std::string_view text) {
  if (starts_with_bom(text)) return std::unexpected(error_at("expected value", {1, 1}));
  return parse_sax(text);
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

Error unknown_variant(std::string_view word, std::span<const std::string_view> words, Position at) {
  std::string m = "unknown variant `" + std::string(word) + "`, ";
  if (words.empty()) {
    m += "there are no variants";
  } else if (words.size() == 1) {
    m += "expected `" + std::string(words[0]) + "`";
  } else if (words.size() == 2) {
    m += "expected `" + std::string(words[0]) + "` or `" + std::string(words[1]) + "`";
  } else {
    m += "expected one of ";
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

Status read_word(const Value& v, std::span<const std::string_view> words, std::size_t& index) {
  auto lookup = [&](std::string_view word, Position at) -> Status {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == word) {
        index = i;
        return {};
      }
    }
    return std::unexpected(unknown_variant(word, words, at));
  };
  if (v.is_string()) return lookup(v.text(), v.position());
  if (v.is_object()) {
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
