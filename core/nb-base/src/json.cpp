// The JSON record layer. nlohmann-json's SAX parser is the lexer; the tree it builds keeps what
// nlohmann's own value type loses (member order, duplicates, lexemes, positions).
#include "nb_base/json.hpp"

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

void escape_into(SecretString& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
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

template <class I>
std::optional<I> parse_integer(std::string_view lexeme) {
  I n{};
  auto [end, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), n);
  if (ec != std::errc{} || end != lexeme.data() + lexeme.size()) return std::nullopt;
  return n;
}

}  // namespace

std::string Error::to_string() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---- Value ----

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
  v.text_.emplace(lexeme);
  return v;
}

Value Value::string(std::string_view text) {
  Value v;
  v.type_ = Type::string;
  v.text_.emplace(text);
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

std::expected<Value, Error> parse(std::string_view text) {
  // nlohmann skips a byte-order mark; it is not JSON whitespace.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(error_at("expected value", {1, 1}));
  }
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

// ---- Writing ----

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
