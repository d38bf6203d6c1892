// The compact writer, in wiping storage.
#include <algorithm>
#include <charconv>

#include "json_lexeme.hpp"
#include "nb_base/unicode.hpp"

namespace nb_base::json {

using namespace lex;

// Writes strings and Value trees as compact JSON into a SecretString. The caller drives Writer in
// document order, pairing each begin with its end and giving a key before each member's value.
// Besides the text, the only state is comma_, which says whether the next piece needs a comma
// before it. value() walks a tree through the same calls, and strings and keys go through
// escape_into.
void escape_into(SecretString& out, std::string_view text) {
  // Text that is not UTF-8 would give a document no reader accepts (an item saved so could never
  // be opened again), so each ill-formed sequence is written as U+FFFD.
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Plain ASCII is valid UTF-8 already, so the full check is spared.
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
    // Unescaped bytes are copied in runs. For a"b, the quote at index 1 flushes a, run becomes 2,
    // and b is copied after the loop.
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

// Room for a typical record, so the text is not copied (and wiped) at every doubling.
Writer::Writer() {
  out_.reserve(256);
}

// True after a finished value, false after an opening bracket or a key. In {"a":1,"b":2} only the
// second key finds it set.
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
  // The longest 64-bit values take 20 characters, sign included, so to_chars cannot run out of
  // room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  number_lexeme(std::string_view(buf, r.ptr));
}

void Writer::number(std::int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  number_lexeme(std::string_view(buf, r.ptr));
}

// The lexeme goes out as it is, so the caller must pass a valid JSON number.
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
  // The closed container is itself a finished value, even if it was empty.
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

// Recurses once per nesting level and keeps members in their stored order.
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

// The result is an ordinary string copy, outside the wiping storage; take_secret() moves the text
// out instead.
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

}  // namespace nb_base::json
