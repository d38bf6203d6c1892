// Reading a text: the first pass checks it, the second builds the tree of a checked text into
// blocks of exactly the size the first counted, so reading costs a small multiple of the text
// whatever its shape. A text the first pass refuses goes to the error path.
#include <new>

#include "json_lexeme.hpp"

namespace nb_base::json {

using namespace lex;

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

std::expected<Value, Error> parse(std::string_view text) {
  // nlohmann skips a byte-order mark; it is not JSON whitespace.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(error_at("expected value", {1, 1}));
  try {
    std::vector<std::uint32_t> counts;
    if (!check(text, counts)) return std::unexpected(syntax_error(text));
    counts.shrink_to_fit();
    Value out;
    ValueBuilder(text, counts).run(out);
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(error_at("out of memory while parsing", {}));
  }
}

}  // namespace nb_base::json
