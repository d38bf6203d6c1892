// The errors of the reader and the records, in the serde-style texts.
#include "json_lexeme.hpp"

namespace nb_base::json {
namespace {

using namespace lex;

// What a value is, for a type or value error: its contents quoted only as a short, cut fragment
// (a wrong-typed member may be as long as the whole input), and never when redacted.
std::string describe(const Value& v, bool redact) {
  // A number is quoted from its text, not from a converted value, so it appears as it was written.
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
      // Returns before the text is touched, so not even a cut piece of it shows.
      if (redact) return "string";
      const std::string cut = fragment(v.text());
      // Compares sizes because fragment() does not say whether it cut. An ASCII text of 25 to 27
      // bytes gives a fragment no shorter than itself and is quoted whole; from 28 bytes on, the
      // first 24 and the ellipsis appear.
      const bool was_cut = cut.size() < v.text().size();
      SecretString s;
      // The three bytes of the ellipsis come off first, so that only text from the value is
      // escaped.
      escape_into(s, was_cut ? std::string_view(cut).substr(0, cut.size() - 3) : v.text());
      std::string out = "string " + std::string(s.view());
      // escape_into() has added the quotes, so the ellipsis goes in just before the closing one.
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

Error error_at(std::string message, Position at) {
  return {std::move(message), at.line, at.column};
}

Error missing_field(std::string_view name, Position at) {
  return error_at("missing field `" + std::string(name) + "`", at);
}

Error duplicate_field(std::string_view name, Position at) {
  return error_at("duplicate field `" + std::string(name) + "`", at);
}

// For the number 12 where a base64url string is expected, the text is "invalid type: integer `12`,
// expected a base64url string"; with redact the `12` is left out.
Error invalid_type(const Value& v, std::string_view expected, bool redact) {
  return error_at("invalid type: " + describe(v, redact) + ", expected " + std::string(expected),
                  v.position());
}

Error invalid_value(const Value& v, std::string_view expected, bool redact) {
  return error_at("invalid value: " + describe(v, redact) + ", expected " + std::string(expected),
                  v.position());
}

// Takes the length as a number, so nothing of the value itself is quoted; read_word() reports an
// object of two members as "invalid length 2, expected map with a single key".
Error invalid_length(std::size_t length, std::string_view expected, Position at) {
  return error_at(
      "invalid length " + std::to_string(length) + ", expected " + std::string(expected), at);
}

// The unknown word comes from the input and is cut by fragment(); the expected words are listed
// whole.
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
    // one_of changes the text only from three words on: "expected one of `a`, `b`, `c`" against
    // "expected `a`, `b`, `c`".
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

// One field gives "with 1 element"; any other number, zero included, takes the plural.
std::string struct_length_text(std::string_view name, std::size_t fields) {
  return struct_text(name) + " with " + std::to_string(fields) +
         (fields == 1 ? " element" : " elements");
}

}  // namespace nb_base::json
