// The JSON record layer: a generic value tree that keeps member order, number lexemes and
// positions; a compact writer; and typed records declared once as a field table, read from the
// object form or the array form with the serde-style error texts. A record:
//
//   template <> struct nb_base::json::Record<Envelope> {
//     static constexpr std::string_view name = "Envelope";
//     static void fields(Fields<Envelope>& f) {
//       f.field("v", &Envelope::v);
//       f.field("n", &Envelope::n, base64url, Presence::defaulted, Emit::unless_empty);
//     }
//   };
//
// then json::read<Envelope>(text), json::to_string(envelope).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nb_base/json/list.hpp"
#include "nb_base/json/position.hpp"
#include "nb_base/secret.hpp"

namespace nb_base::json {

// A reader error; to_string() appends " at line L column C" when the position is known.
struct Error {
  std::string message;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string to_string() const;
};

// Nesting deeper than this is refused, so hostile input cannot exhaust the stack.
inline constexpr std::size_t max_depth = 128;

// A JSON value as read: members in document order (duplicates kept), each number with its
// lexeme and kind, strings in wiping storage, and the position of every value. 24 bytes: text up
// to 14 bytes is kept inline, longer text in a block of its own; a container's elements are one
// block (none when it is empty).
class Value {
 public:
  enum class Type : std::uint8_t { null, boolean, number, string, array, object };
  // floating: a fraction, an exponent, or an integer outside the 64-bit ranges.
  enum class NumberKind : std::uint8_t { unsigned_integer, negative_integer, floating };
  struct Member;
  using Array = detail::List<Value>;
  using Object = detail::List<Member>;

  Value() noexcept : data_{} {}  // null
  ~Value() { destroy(); }
  Value(const Value&);
  Value(Value&& other) noexcept : at_(other.at_), data_{}, tag_(other.tag_) { take(other); }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      destroy();
      at_ = other.at_;
      tag_ = other.tag_;
      take(other);
    }
    return *this;
  }
  static Value boolean(bool b);
  static Value unsigned_integer(std::uint64_t n);
  static Value integer(std::int64_t n);
  // The lexeme must be a JSON number of that kind (as the parser gives it).
  static Value number(NumberKind kind, std::string_view lexeme);
  static Value string(std::string_view text);
  static Value array();
  static Value array(Array items);
  static Value object();
  static Value object(Object members);

  Type type() const noexcept { return static_cast<Type>(tag_ & kTypeMask); }
  bool is_null() const noexcept { return type() == Type::null; }
  bool is_bool() const noexcept { return type() == Type::boolean; }
  bool is_number() const noexcept { return type() == Type::number; }
  // A number without fraction or exponent (it may lie outside the 64-bit ranges).
  bool is_integer() const noexcept;
  bool is_string() const noexcept { return type() == Type::string; }
  bool is_array() const noexcept { return type() == Type::array; }
  bool is_object() const noexcept { return type() == Type::object; }

  bool as_bool() const noexcept { return (tag_ & kTrue) != 0; }
  NumberKind number_kind() const noexcept {
    return static_cast<NumberKind>((tag_ >> kKindShift) & 3);
  }
  // The number's lexeme or the string's contents; empty for other types.
  std::string_view text() const noexcept;
  // The integer value when the number is an integer in that type's range.
  std::optional<std::uint64_t> as_u64() const noexcept;
  std::optional<std::int64_t> as_i64() const noexcept;

  // An array's elements and an object's members; empty for other types (and what is added
  // there is dropped).
  const Array& items() const noexcept { return is_array() ? list<Array>() : no_items(); }
  Array& items() noexcept { return is_array() ? list<Array>() : scratch_items(); }
  const Object& members() const noexcept { return is_object() ? list<Object>() : no_members(); }
  Object& members() noexcept { return is_object() ? list<Object>() : scratch_members(); }
  // The first member of that name, or null when there is none (or this is no object).
  const Value* find(std::string_view key) const noexcept;
  // Sets a member of an object: replaces the first one of that name and removes later ones, or
  // appends it.
  void set(std::string_view key, Value value);

  // Scalars: the end of the token; arrays and objects: the opening bracket.
  Position position() const noexcept { return at_; }
  // Arrays and objects: the closing bracket; scalars: their position.
  Position end_position() const noexcept;
  void set_positions(Position at, Position end) noexcept;

  // Structural equality: types, lexemes, strings, elements and members in order (no positions).
  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  friend class ValueBuilder;
  static constexpr std::size_t kInline = 14;
  // tag_: the type, the number kind, and flags.
  static constexpr std::uint8_t kTypeMask = 0x07, kKindShift = 3, kTrue = 0x20, kHeap = 0x40,
                                kEndInline = 0x80;

  template <class L>
  L& list() const noexcept {
    return *std::launder(reinterpret_cast<L*>(const_cast<unsigned char*>(data_)));
  }
  static const Array& no_items() noexcept;
  static const Object& no_members() noexcept;
  static Array& scratch_items() noexcept;
  static Object& scratch_members() noexcept;
  // Text of that size, inline or in a block of its own; the caller fills it.
  char* make_text(Type type, NumberKind kind, std::size_t size);
  void set_text(Type type, NumberKind kind, std::string_view text) {
    std::memcpy(make_text(type, kind, text.size()), text.data(), text.size());
  }
  void take(Value& other) noexcept;
  void destroy() noexcept;

  Position at_;
  // Inline text (and its size in the last byte), or a block pointer and a size, or a list and
  // the compact end position.
  alignas(8) unsigned char data_[15];
  std::uint8_t tag_ = 0;
};

struct Value::Member {
  std::string key;
  Value value;
  Position key_position;  // the end of the key's string
  friend bool operator==(const Member& a, const Member& b) noexcept {
    return a.key == b.key && a.value == b.value;
  }
};

// Members a record keeps without knowing them, ordered by key; a later duplicate replaces an
// earlier one.
using Extra = std::map<std::string, Value>;

// Reads exactly one JSON value, optionally surrounded by JSON whitespace.
std::expected<Value, Error> parse(std::string_view text);

// Compact JSON text in wiping storage. Values are separated automatically.
class Writer {
 public:
  Writer();
  void null();
  void boolean(bool b);
  void number(std::uint64_t n);
  void number(std::int64_t n);
  void number_lexeme(std::string_view lexeme);  // written as given
  void string(std::string_view text);           // quoted and escaped
  void begin_object();
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();
  void value(const Value& v);  // compactly, with its lexemes

  std::string_view view() const noexcept { return out_.view(); }
  std::string take_string();
  SecretString take_secret();

 private:
  void separate();
  SecretString out_;
  bool comma_ = false;
};

// ---- Error constructors for codecs and hand-written readers ----

Error error_at(std::string message, Position at);
Error missing_field(std::string_view name, Position at);
Error duplicate_field(std::string_view name, Position at);
// "invalid type: <what the value is>, expected <expected>"; redact leaves the value's contents
// out of the text (for secrets).
Error invalid_type(const Value& v, std::string_view expected, bool redact = false);
// "invalid value: integer `256`, expected u8"
Error invalid_value(const Value& v, std::string_view expected, bool redact = false);
Error invalid_length(std::size_t length, std::string_view expected, Position at);
// "unknown variant `w`, expected one of `a`, `b`, `c`" (without "one of" when one_of is false).
Error unknown_variant(std::string_view word, std::span<const std::string_view> words, Position at,
                      bool one_of = true);
// "struct X" and "struct X with K elements" / "with 1 element".
std::string struct_text(std::string_view name);
std::string struct_length_text(std::string_view name, std::size_t fields);

// ---- Formats, records and enumerations ----

struct Plain {};
// Byte strings as base64url without padding (protocol and stored records).
struct Base64Url {};
inline constexpr Base64Url base64url{};
// Byte strings as arrays of numbers 0..255 (item JSON).
struct ByteArray {};
inline constexpr ByteArray byte_array{};

// How reading treats an absent member. required: "missing field" (and the array form must reach
// it); optional: absent or null reads as none, but the array form must reach it; defaulted: absent
// keeps the field's default value, and the array form may end before it.
enum class Presence : std::uint8_t { required, optional, defaulted };
// How writing treats a member: always (none written as null), left out when none, left out when
// empty.
enum class Emit : std::uint8_t { always, unless_none, unless_empty };

// Specialise for a record type T: `static constexpr std::string_view name` and
// `static void fields(Fields<T>&)`; optionally `static constexpr bool object_only = true` to refuse
// the array form.
template <class T>
struct Record;

// Specialise for an enumeration E whose values are 0..N-1 in case order:
// `static constexpr std::array<std::string_view, N> words`. Optionally
// `static constexpr bool object_form = true` to read also the form {"word": null}, and
// `static constexpr bool one_of = false` to list the words of the unknown-variant error without
// "one of".
template <class E>
struct Words;

// The result of reading into an existing object.
using Status = std::expected<void, Error>;

// How a type is read and written in a format: `static Status read(const Value&, T&)` and
// `static void write(Writer&, const T&)`. Specialise it for a type with a form of its own.
template <class T, class F = Plain>
struct Codec;

// The field table of a record, built once per type from Record<T>::fields.
template <class T>
class Fields {
 public:
  struct Field {
    std::string_view name;
    Presence presence;
    Emit emit;
    std::function<Status(const Value&, T&)> read;
    std::function<void(Writer&, const T&)> write;
    std::function<bool(const T&)> omit;  // when set and true: leave the member out
  };

  // Options in any order: a format (json::base64url, json::byte_array), a Presence, an Emit.
  // Without a Presence, std::optional members are optional and all others required.
  template <class M, class... Opts>
  void field(std::string_view name, M T::*member, Opts... opts);

  // Members that match no field go into this map on reading and are written after the fields
  // declared before this call.
  void extra(Extra T::*member) {
    extra_ = member;
    extra_index_ = fields_.size();
  }

  const std::vector<Field>& fields() const noexcept { return fields_; }
  Extra T::*extra_member() const noexcept { return extra_; }
  std::size_t extra_index() const noexcept { return extra_index_; }

  static const Fields& table();

 private:
  std::vector<Field> fields_;
  Extra T::*extra_ = nullptr;
  std::size_t extra_index_ = 0;
};

// The word of an enumeration value.
template <class E>
requires requires {
  Words<E>::words;
}
constexpr std::string_view word_of(E e) {
  return Words<E>::words[static_cast<std::size_t>(e)];
}

// ---- Entry points ----

template <class T, class F = Plain>
Status read_value(const Value& v, T& out) {
  return Codec<T, F>::read(v, out);
}

template <class T, class F = Plain>
std::expected<T, Error> read_value(const Value& v) {
  T out{};
  if (auto r = Codec<T, F>::read(v, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// Parses the text (one value, only whitespace around it) and reads a T from it.
template <class T, class F = Plain>
std::expected<T, Error> read(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::unexpected(std::move(v.error()));
  return read_value<T, F>(*v);
}

template <class T, class F = Plain>
void write(Writer& w, const T& in) {
  Codec<T, F>::write(w, in);
}

template <class T, class F = Plain>
std::string to_string(const T& in) {
  Writer w;
  Codec<T, F>::write(w, in);
  return w.take_string();
}

// For records that hold secrets: the text never passes through a plain std::string.
template <class T, class F = Plain>
SecretString to_secret_string(const T& in) {
  Writer w;
  Codec<T, F>::write(w, in);
  return w.take_secret();
}

}  // namespace nb_base::json

// The templates behind the entry points, which callers need not read.
#include "nb_base/json/codecs.hpp"
