/*
 * Holds a JSON tree that can be edited, compared and written out again. Numbers stay as their text
 * from from() or integer_of through to write, and are converted only when as_u64, as_i64 or a
 * floating comparison asks. The kind decides which field holds the value, so accessors and edits
 * test it first.
 */
#include "nb_engine/value.hpp"

#include <charconv>
#include <type_traits>

namespace nb_engine {
namespace {

// Succeeds only when the whole lexeme is used up and fits the type: "12x" and, for 64 bits
// unsigned, "18446744073709551616" both give nothing.
template <class I>
std::optional<I> parse_integer(std::string_view lexeme) noexcept {
  I n{};
  auto [end, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), n);
  if (ec != std::errc{} || end != lexeme.data() + lexeme.size()) return std::nullopt;
  return n;
}

// Compares by value, since a floating number has many spellings: "1.50" equals "1.5" and "1e2"
// equals "100.0".
bool same_number(std::string_view a, std::string_view b) noexcept {
  double x = 0, y = 0;
  auto ra = std::from_chars(a.data(), a.data() + a.size(), x);
  auto rb = std::from_chars(b.data(), b.data() + b.size(), y);
  // Beyond the range of a double both would read as infinity: then only the lexeme tells.
  if (ra.ec != std::errc{} || rb.ec != std::errc{}) return a == b;
  return x == y;
}

}  // namespace

JsonValue JsonValue::boolean(bool b) {
  JsonValue v;
  v.kind_ = Kind::boolean;
  v.bool_ = b;
  return v;
}

template <class I>
JsonValue JsonValue::integer_of(I n) {
  // The longest 64-bit integers take 20 characters, as 18446744073709551615 and
  // -9223372036854775808 do, so to_chars cannot run out of room and its error needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  JsonValue v;
  v.kind_ = Kind::unsigned_integer;
  if constexpr (std::is_signed_v<I>) {
    // Only a value below zero gets the negative kind. Thus integer(5) and unsigned_integer(5)
    // build equal values, which operator== would deny if the sign of the C++ type chose the kind.
    if (n < 0) v.kind_ = Kind::negative_integer;
  }
  v.text_.assign(buf, r.ptr);
  return v;
}

JsonValue JsonValue::unsigned_integer(std::uint64_t n) {
  return integer_of(n);
}

JsonValue JsonValue::integer(std::int64_t n) {
  return integer_of(n);
}

JsonValue JsonValue::string(std::string_view text) {
  JsonValue v;
  v.kind_ = Kind::string;
  v.text_.assign(text);
  return v;
}

JsonValue JsonValue::array(Array items) {
  JsonValue v;
  v.kind_ = Kind::array;
  v.items_ = std::move(items);
  return v;
}

JsonValue JsonValue::object(Object members) {
  JsonValue v;
  v.kind_ = Kind::object;
  v.members_ = std::move(members);
  return v;
}

std::expected<JsonValue, nb_base::json::Error> JsonValue::parse(std::string_view text) {
  auto tree = nb_base::json::parse(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return from(*tree);
}

// Copies the parsed tree recursively, so the stack depth follows the nesting of the input. The
// null case sets nothing and relies on a default-built value being null.
JsonValue JsonValue::from(const nb_base::json::Value& value) {
  using Type = nb_base::json::Value::Type;
  using NumberKind = nb_base::json::Value::NumberKind;
  JsonValue v;
  switch (value.type()) {
    case Type::null:
      break;
    case Type::boolean:
      v.kind_ = Kind::boolean;
      v.bool_ = value.as_bool();
      break;
    case Type::number:
      v.kind_ = value.number_kind() == NumberKind::unsigned_integer   ? Kind::unsigned_integer
                : value.number_kind() == NumberKind::negative_integer ? Kind::negative_integer
                                                                      : Kind::floating;
      v.text_.assign(value.text());
      break;
    case Type::string:
      v.kind_ = Kind::string;
      v.text_.assign(value.text());
      break;
    case Type::array:
      v.kind_ = Kind::array;
      v.items_.reserve(value.items().size());
      for (const auto& item : value.items())
        v.items_.push_back(from(item));
      break;
    case Type::object:
      v.kind_ = Kind::object;
      // Should a key come twice, the later value wins: "a" as 1 and then as 2 leaves 2.
      for (const auto& m : value.members())
        v.members_.insert_or_assign(Text(m.key), from(m.value));
      break;
  }
  return v;
}

// The kind says nothing about size: an unsigned lexeme too large for 64 bits still gives nothing
// here, though it is kept and written in full.
std::optional<std::uint64_t> JsonValue::as_u64() const noexcept {
  if (kind_ != Kind::unsigned_integer) return std::nullopt;
  return parse_integer<std::uint64_t>(text_);
}

// Takes both integer kinds, but the range is the signed one: 9223372036854775808 gives nothing
// here while as_u64 returns it.
std::optional<std::int64_t> JsonValue::as_i64() const noexcept {
  if (kind_ != Kind::unsigned_integer && kind_ != Kind::negative_integer) return std::nullopt;
  if (text_ == "-0") return 0;
  return parse_integer<std::int64_t>(text_);
}

// The pointer leads into this value and must not outlive it or the member. A later set of the same
// key assigns in place, so the pointer then shows the new value.
const JsonValue* JsonValue::find(std::string_view key) const noexcept {
  if (kind_ != Kind::object) return nullptr;
  auto it = members_.find(key);
  return it == members_.end() ? nullptr : &it->second;
}

void JsonValue::set(std::string_view key, JsonValue value) {
  // On anything but an object the call does nothing and reports nothing; a caller that needs the
  // member must check the kind itself.
  if (kind_ != Kind::object) return;
  if (auto it = members_.find(key); it != members_.end()) {
    it->second = std::move(value);
  } else {
    members_.emplace(Text(key), std::move(value));
  }
}

void JsonValue::erase(std::string_view key) {
  if (kind_ != Kind::object) return;
  if (auto it = members_.find(key); it != members_.end()) members_.erase(it);
}

void JsonValue::write(nb_base::json::Writer& out) const {
  switch (kind_) {
    case Kind::null:
      out.null();
      break;
    case Kind::boolean:
      out.boolean(bool_);
      break;
    case Kind::unsigned_integer:
    case Kind::negative_integer:
    case Kind::floating:
      // The stored text goes out as it is, so a number beyond the precision of a double is not
      // rounded.
      out.number_lexeme(text_);
      break;
    case Kind::string:
      out.string(text_);
      break;
    case Kind::array:
      out.begin_array();
      for (const auto& item : items_)
        item.write(out);
      out.end_array();
      break;
    case Kind::object:
      out.begin_object();
      for (const auto& [key, value] : members_) {
        out.key(key);
        value.write(out);
      }
      out.end_object();
      break;
  }
}

nb_base::SecretString JsonValue::to_json() const {
  nb_base::json::Writer out;
  write(out);
  return out.take_secret();
}

bool operator==(const JsonValue& a, const JsonValue& b) noexcept {
  using Kind = JsonValue::Kind;
  // Kinds must match before values count, so a floating number never equals an integer, even when
  // both stand for the same amount.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::null:
      return true;
    case Kind::boolean:
      return a.bool_ == b.bool_;
    case Kind::unsigned_integer:
    case Kind::negative_integer:
    case Kind::string:
      // JSON writes an integer in one way only, so equal lexemes are equal values.
      return a.text_ == b.text_;
    case Kind::floating:
      return same_number(a.text_, b.text_);
    case Kind::array:
      return a.items_ == b.items_;
    case Kind::object:
      return a.members_ == b.members_;
  }
  return false;
}

}  // namespace nb_engine
