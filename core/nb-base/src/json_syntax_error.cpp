// The error path: a step-by-step replica of nlohmann-json's lexer and parser, whose error texts
// and positions the layer has always given; no copy of the text is made on this path.
#include <algorithm>

#include "json_lexeme.hpp"

namespace nb_base::json {
namespace {

using namespace lex;

// Walks a JSON text token by token until the first fault, then turns that fault into an Error with
// a line and column. run() starts parse(), which pulls tokens through next(); scan() builds each
// one from get(), and last_ holds the token the parser is looking at. A lexer fault leaves its
// reason in lex_error_, syntax() or a direct assignment puts the wording in message_, and false
// travels back to run(). The position comes from read_ alone, so how far the lexer has read when
// it fails is part of the result. Nothing resets the state, so an object serves one run.
class SyntaxError {
 public:
  explicit SyntaxError(std::string_view text) : text_(text) {}

  // The error nlohmann's parser reports for the text, as the layer words it.
  Error run() {
    // read_ also counts a read at the end of the text: for "[1" it stands at 3 when the missing
    // bracket is noticed, and min brings it back to 2.
    if (!parse()) return error_at(std::move(message_), position_of(std::min(read_, text_.size())));
    // The first pass refused what nlohmann accepts; never seen, but still an error.
    return error_at("syntax error", {1, 0});
  }

 private:
  // scan() never returns uninitialized or literal_or_value. The first tells syntax() that nothing
  // particular was expected; the second only supplies wording for a place where a value should
  // start.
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
  // Outside 0..255, so no byte of the text can be mistaken for the end.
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
    // Counted at the end of the text too, where next_ stays put.
    ++read_;
    if (unget_) {
      unget_ = false;
    } else {
      current_ = next_ < text_.size() ? static_cast<unsigned char>(text_[next_++]) : kEof;
    }
    return current_;
  }
  // Holds back one character only: current_ stays as it is and the next get() returns it again.
  // next_ does not move, so it is still one past current_ unless that is kEof.
  void unget() {
    unget_ = true;
    --read_;
  }

  // Keeps the pointer, not the characters, so the message must outlive the call: a literal, or
  // control_, which is a member.
  Token fail(const char* message) {
    lex_error_ = message;
    return Token::parse_error;
  }

  Token scan() {
    // read_ is zero only before the first token, so a byte order mark is accepted nowhere else.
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
      // A zero byte where a token should start ends the input just as the real end does; nothing
      // after it is scanned.
      case '\0':
      case kEof:
        return Token::end_of_input;
      default:
        return fail("invalid literal");
    }
  }

  // Stops at the first byte that differs, which leaves read_ on it for the position. Without a
  // leading 0xEF the byte is put back and read_ is zero again.
  bool skip_bom() {
    if (get() == 0xEF) return get() == 0xBB && get() == 0xBF;
    unget();
    return true;
  }

  // The first letter was matched by scan(), hence the start at 1. What follows the word is not
  // looked at: "truex" gives a true literal, and the 'x' fails as the next token.
  Token scan_literal(std::string_view word, Token token) {
    for (std::size_t i = 1; i < word.size(); ++i) {
      if (get() != static_cast<unsigned char>(word[i])) return fail("invalid literal");
    }
    return token;
  }

  // Reads four hex digits, highest first, or returns -1 at the first character that is not one.
  // For "20AC": 0x2000 + 0 + 0xA0 + 0xC = 0x20AC.
  int codepoint() {
    int cp = 0;
    for (int shift : {12, 8, 4, 0}) {
      get();
      // The end of the text is tested before the cast, which would turn -1 into an ordinary char
      // value.
      const int h = current_ >= 0 ? hex(static_cast<char>(current_)) : -1;
      if (h < 0) return -1;
      cp += h << shift;
    }
    return cp;
  }

  // Takes one byte for each low and high pair, so the list must have an even length. kEof lies
  // below every low bound used here, so a sequence cut short fails as well.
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
          // The 'u' is read only if the backslash was there; otherwise read_ would run one
          // character past the fault.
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
      // The lead byte fixes the range of the second byte. 0xC0 and 0xC1 could only start overlong
      // forms, so they fall through to the error with stray continuation bytes and anything above
      // 0xF4.
      if (c >= 0xC2 && c <= 0xDF) {
        ok = next_bytes_in({0x80, 0xBF});
      } else if (c == 0xE0) {
        // A second byte below 0xA0 would be an overlong form; 0xF0 has the same limit at 0x90.
        ok = next_bytes_in({0xA0, 0xBF, 0x80, 0xBF});
      } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
        ok = next_bytes_in({0x80, 0xBF, 0x80, 0xBF});
      } else if (c == 0xED) {
        // Above 0x9F the sequence would encode a surrogate, U+D800..U+DFFF.
        ok = next_bytes_in({0x80, 0x9F, 0x80, 0xBF});
      } else if (c == 0xF0) {
        ok = next_bytes_in({0x90, 0xBF, 0x80, 0xBF, 0x80, 0xBF});
      } else if (c >= 0xF1 && c <= 0xF3) {
        ok = next_bytes_in({0x80, 0xBF, 0x80, 0xBF, 0x80, 0xBF});
      } else if (c == 0xF4) {
        // Above 0x8F the value would pass U+10FFFF.
        ok = next_bytes_in({0x80, 0x8F, 0x80, 0xBF, 0x80, 0xBF});
      } else {
        lex_error_ = "invalid string: ill-formed UTF-8 byte";
      }
      if (!ok) return Token::parse_error;
    }
  }

  bool digit() { return current_ >= '0' && current_ <= '9'; }

  Token scan_number() {
    // next_ is one past the first character, whether that was freshly read or put back earlier.
    const std::size_t start = next_ - 1;
    Token type = Token::value_unsigned;
    if (current_ == '-') {
      type = Token::value_integer;
      get();
      if (!digit()) return fail("invalid number; expected digit after '-'");
    }
    // A leading zero stands alone: "01" scans as the number 0, and the 1 becomes an unexpected
    // token.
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
    // The loops stop one character past the number. In "[12]" next_ is then 4 and the end 3; at
    // the end of the text next_ did not advance and is itself the end.
    const std::size_t end = current_ == kEof ? next_ : next_ - 1;
    unget();
    lexeme_ = text_.substr(start, end - start);
    // An integer that does not fit is passed on as a float, so values() also checks it for
    // overflow.
    if (type != Token::value_float && fits_integer(lexeme_)) return type;
    return Token::value_float;
  }

  // ---- parser ----

  Token next() { return last_ = scan(); }

  // Words the fault from last_, so it must be called before another token is read. "[1 2]" gives
  // "syntax error while parsing array - unexpected number literal; expected ']'". It returns false
  // so that callers can return it directly.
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

  // Counts a container before it is known to be empty, so an empty one at the limit is refused
  // too. The limit also keeps depth within in_array.
  bool open() {
    if (open_ >= max_depth) {
      message_ = "recursion limit exceeded";
      return false;
    }
    ++open_;
    return true;
  }

  // Expects the key in last_ and leaves the first token of the member's value there.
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

  // Reads one whole value starting at last_, with a stack in place of recursion. The switch
  // handles the start of a value; the code below it decides what may follow a finished one. In
  // "[[1],2]" the first ']' drops depth to 1 and goes straight to that second part, where the
  // comma leads on to 2.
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
              // An empty container is a finished value: it is not put on the stack, and the code
              // below the switch carries on with its parent.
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
            // A trailing comma ends here in an array: "[1,]" reports an unexpected ']'. In an
            // object, key_and_colon() reports it.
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
        // last_ is now the closing bracket, which the switch would refuse as the start of a value.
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
  // Set by scan_number() alone, so it is current only while last_ is a number.
  std::string_view lexeme_;
  Token last_ = Token::uninitialized;
  std::size_t open_ = 0;
  std::string message_;
};

}  // namespace

Error syntax_error(std::string_view text) {
  return SyntaxError(text).run();
}

}  // namespace nb_base::json
