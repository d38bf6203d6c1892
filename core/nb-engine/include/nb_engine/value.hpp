// Item plaintexts as the sync engine handles them: JSON values whose objects are maps ordered by
// key and whose numbers keep the kind they were written in, so that 1 and 1.0 stay apart. Every
// text and container lives in wiping storage, since plaintexts hold passwords.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nb_base/json.hpp"
#include "nb_base/secret.hpp"

namespace nb_engine {

using Text = std::basic_string<char, std::char_traits<char>, nb_base::WipingAllocator<char>>;

class JsonValue {
 public:
  enum class Kind : std::uint8_t {
    null,
    boolean,
    unsigned_integer,
    negative_integer,
    floating,  // a fraction, an exponent, or an integer outside the 64-bit ranges
    string,
    array,
    object,
  };
  using Array = std::vector<JsonValue, nb_base::WipingAllocator<JsonValue>>;
  using Object = std::map<Text, JsonValue, std::less<>,
                          nb_base::WipingAllocator<std::pair<const Text, JsonValue>>>;

  JsonValue() = default;  // null
  static JsonValue boolean(bool b);
  static JsonValue unsigned_integer(std::uint64_t n);
  static JsonValue integer(std::int64_t n);  // the kind follows the sign
  static JsonValue string(std::string_view text);
  static JsonValue array(Array items = {});
  static JsonValue object(Object members = {});

  // Exactly one JSON value, white space around it allowed. In an object a later member of a
  // name replaces an earlier one.
  static std::expected<JsonValue, nb_base::json::Error> parse(std::string_view text);
  static JsonValue from(const nb_base::json::Value& value);

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::null; }
  bool is_bool() const noexcept { return kind_ == Kind::boolean; }
  bool is_string() const noexcept { return kind_ == Kind::string; }
  bool is_array() const noexcept { return kind_ == Kind::array; }
  bool is_object() const noexcept { return kind_ == Kind::object; }

  bool as_bool() const noexcept { return bool_; }
  // A string's contents or a number's lexeme; empty for other kinds.
  std::string_view text() const noexcept { return text_; }
  // The value of an unsigned integer; none for every other kind.
  std::optional<std::uint64_t> as_u64() const noexcept;
  // The value of an integer of either kind inside the signed 64-bit range.
  std::optional<std::int64_t> as_i64() const noexcept;

  const Array& items() const noexcept { return items_; }
  Array& items() noexcept { return items_; }
  const Object& members() const noexcept { return members_; }
  Object& members() noexcept { return members_; }
  // The member of that name, or null when there is none or this is no object.
  const JsonValue* find(std::string_view key) const noexcept;
  // On an object: adds or replaces the member. Other kinds are left unchanged.
  void set(std::string_view key, JsonValue value);
  // On an object: removes the member if present.
  void erase(std::string_view key);

  // Compact JSON, object members in ascending byte order of their names.
  void write(nb_base::json::Writer& out) const;
  nb_base::SecretString to_json() const;

  // Same kind and equal: integers by value, floating numbers by the value they denote, arrays
  // element by element, objects by their members whatever order they were read in.
  friend bool operator==(const JsonValue& a, const JsonValue& b) noexcept;

 private:
  template <class I>
  static JsonValue integer_of(I n);

  Kind kind_ = Kind::null;
  bool bool_ = false;
  Text text_;
  Array items_;
  Object members_;
};

}  // namespace nb_engine
