// nlohmann-json's SAX parser building the layer's tree: the reference that the layer's own reader
// is held to (verdicts, error texts, positions, trees). Only the fuzz targets use it.
#pragma once

#include <algorithm>
#include <cstring>
#include <expected>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "nb_base/json.hpp"

namespace nb_fuzz::oracle {

namespace json = nb_base::json;

// An iterator over the text that publishes how far the lexer has read.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = char;

  const char* p = nullptr;
  const char** mark = nullptr;

  char operator*() const { return *p; }
  CountingIterator& operator++() {
    *mark = ++p;
    return *this;
  }
  CountingIterator operator++(int) {
    auto old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p == o.p; }
};

// nlohmann's messages quote the token last read, which the layer leaves out; a number that
// overflows is quoted cut to 24 bytes.
inline std::string syntax_message(const nlohmann::detail::exception& ex,
                                  const std::string& last_token) {
  std::string_view what = ex.what();
  if (auto s = what.find("syntax error"); s != std::string_view::npos) {
    what.remove_prefix(s);
  } else if (auto b = what.find("] "); b != std::string_view::npos) {
    what.remove_prefix(b + 2);
  }
  constexpr std::string_view kOverflow = "number overflow parsing '";
  if (what.starts_with(kOverflow)) {
    std::string_view number = what.substr(kOverflow.size());
    number.remove_suffix(1);
    return std::string(kOverflow) +
           (number.size() <= 24 ? std::string(number) : std::string(number.substr(0, 24)) + "…") +
           "'";
  }
  // The token is the one the lexer passes to parse_error, so exactly it is cut out.
  std::string out(what);
  const std::string quoted = "; last read: '" + last_token + "'";
  if (auto at = out.find(quoted); at != std::string::npos) out.erase(at, quoted.size());
  return out;
}

inline bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

class TreeBuilder {
 public:
  explicit TreeBuilder(std::string_view text) : text_(text), cur_(text.data()) {}

  const char** mark() { return &cur_; }
  json::Value& root() { return root_; }
  json::Error& error() { return error_; }

  bool null() { return add(json::Value{}, token_end()); }
  bool boolean(bool b) { return add(json::Value::boolean(b), token_end()); }
  bool number_integer(std::int64_t n) {
    // The lexer gives only negative numbers this way; 0 comes from "-0".
    return add(n == 0 ? json::Value::number(json::Value::NumberKind::negative_integer, "-0")
                      : json::Value::integer(n),
               number_end());
  }
  bool number_unsigned(std::uint64_t n) {
    return add(json::Value::unsigned_integer(n), number_end());
  }
  bool number_float(double, const std::string& lexeme) {
    return add(json::Value::number(json::Value::NumberKind::floating, lexeme), number_end());
  }
  bool string(std::string& s) { return add(json::Value::string(s), token_end()); }
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(json::Value::object()); }
  bool start_array(std::size_t) { return open(json::Value::array()); }
  bool key(std::string& k) {
    pending_key_ = k;
    pending_key_at_ = position_of(offset());
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) {
    error_ = json::error_at(syntax_message(ex, last_token),
                            position_of(std::min(position, text_.size())));
    return false;
  }

 private:
  struct Frame {
    json::Value value;
    std::string key;
    json::Position key_at;
    json::Position at;
  };

  std::size_t offset() const { return static_cast<std::size_t>(cur_ - text_.data()); }
  json::Position token_end() { return position_of(offset()); }
  // The lexer reads one character past a number unless the text ends there.
  json::Position number_end() {
    std::size_t end = offset();
    if (end > 0 && !is_number_char(text_[end - 1])) --end;
    return position_of(end);
  }
  json::Position position_of(std::size_t offset) const {
    std::uint32_t line = 1;
    std::size_t start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
      if (text_[i] == '\n') ++line, start = i + 1;
    }
    return {line, static_cast<std::uint32_t>(offset - start)};
  }

  bool open(json::Value v) {
    json::Position at = token_end();
    if (stack_.size() >= json::max_depth) {
      error_ = json::error_at("recursion limit exceeded", at);
      return false;
    }
    Frame f{std::move(v), {}, {}, at};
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
    f.value.set_positions(f.at, token_end());
    return insert(std::move(f.value), std::move(f.key), f.key_at);
  }

  bool add(json::Value v, json::Position at) {
    v.set_positions(at, at);
    if (!stack_.empty() && stack_.back().value.is_object()) {
      return insert(std::move(v), std::move(pending_key_), pending_key_at_);
    }
    return insert(std::move(v), {}, {});
  }

  bool insert(json::Value v, std::string key, json::Position key_at) {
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
  json::Position pending_key_at_;
  json::Value root_;
  json::Error error_;
};

// The text read by nlohmann's parser, with the layer's verdict on a byte-order mark.
inline std::expected<json::Value, json::Error> parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(json::error_at("expected value", {1, 1}));
  TreeBuilder builder(text);
  CountingIterator first{text.data(), builder.mark()};
  CountingIterator last{text.data() + text.size(), builder.mark()};
  if (!nlohmann::json::sax_parse(first, last, &builder))
    return std::unexpected(std::move(builder.error()));
  return std::move(builder.root());
}

}  // namespace nb_fuzz::oracle
