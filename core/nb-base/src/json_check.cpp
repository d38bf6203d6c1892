// The first pass over a text: checks it as JSON and counts each non-empty container's
// elements, so that the second pass builds blocks of exactly their size.
#include "json_lexeme.hpp"

namespace nb_base::json {
namespace {

using namespace lex;

// Checks the text by recursive descent in one forward scan: p_ moves on while each method consumes
// one construct, and the first fault ends the run with false. Containers store their element
// counts in counts_ in the order of their opening brackets, the order in which ValueBuilder takes
// them back. That builder reads the text without checking it again, so a looser rule here would
// let it run past the end.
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
        // Any other character lands here too and is refused when digits() finds none.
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
    // A leading zero stands alone: in "012" the number ends after the 0, and the caller then
    // refuses the 1.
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
    // 18446744073709551616 is one too large for 64 bits, so it goes on to the floating check and
    // passes; 1e400 fails there.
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
    // A low surrogate cannot come first, and a high one needs its low half right behind it,
    // because unescape() combines the two without looking.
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
      // The length test keeps the eight-byte load inside the text; a block with any special byte
      // is stepped through singly.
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
    // The outermost container has depth 0, so max_depth levels pass. This also bounds the
    // recursion of the builder.
    if (depth >= max_depth) return false;
    const bool object = *p_ == '{';
    const char close = object ? '}' : ']';
    ++p_;
    skip_space();
    // An empty container gets no slot, and the builder takes none for it; a slot here would shift
    // all later counts.
    if (p_ != end_ && *p_ == close) {
      ++p_;
      return true;
    }
    // The slot is taken before the children add theirs, and kept as an index because their
    // push_back may move the vector. For [[1,2],{}] the counts end as 2, 2.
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
      // A value or key must follow the comma, so "[1,]" fails on the bracket.
      skip_space();
    }
    ++p_;
    // parse() turns this into its out-of-memory error.
    if (n > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    counts_[slot] = static_cast<std::uint32_t>(n);
    return true;
  }

  const char* p_;
  const char* end_;
  std::vector<std::uint32_t>& counts_;
};

}  // namespace

// Appends to counts without clearing it; the builder reads from index 0, so the caller passes an
// empty vector.
bool check(std::string_view text, std::vector<std::uint32_t>& counts) {
  return Checker(text, counts).run();
}

}  // namespace nb_base::json
