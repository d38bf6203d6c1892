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
#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "nb_base/codec.hpp"
#include "nb_base/secret.hpp"
#include "nb_base/uuid.hpp"

namespace nb_base::json {

// Where reading stopped: 1-based line, and the bytes consumed on that line.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// A reader error; to_string() appends " at line L column C" when the position is known.
struct Error {
  std::string message;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string to_string() const;
};

// Nesting deeper than this is refused, so hostile input cannot exhaust the stack.
inline constexpr std::size_t max_depth = 128;

namespace detail {
// Text wiped when it is freed or moved from, kept inline when short. A move allocates nothing, so
// building a tree of values costs at most one allocation per scalar.
class WipedText {
 public:
  WipedText() noexcept : small_{} {}
  explicit WipedText(std::string_view text);
  WipedText(const WipedText& other) : WipedText(other.view()) {}
  WipedText(WipedText&& other) noexcept : size_(other.size_) { take(other); }
  WipedText& operator=(const WipedText& other) { return *this = WipedText(other); }
  WipedText& operator=(WipedText&& other) noexcept {
    if (this != &other) {
      release();
      size_ = other.size_;
      take(other);
    }
    return *this;
  }
  ~WipedText() { release(); }
  std::string_view view() const noexcept { return {size_ <= kInline ? small_ : heap_, size_}; }

 private:
  static constexpr std::size_t kInline = 16;
  // A call into libsodium for these 16 bytes would cost more than the move; the barrier keeps the
  // stores.
  static void wipe_inline(char* p) noexcept {
    std::memset(p, 0, kInline);
    asm volatile("" : : "r"(p) : "memory");
  }
  void take(WipedText& other) noexcept {
    std::memcpy(small_, other.small_, kInline);  // the pointer or the text
    wipe_inline(other.small_);
    other.size_ = 0;
  }
  void release() noexcept {
    if (size_ > kInline) free_heap();
    wipe_inline(small_);
    size_ = 0;
  }
  void free_heap() noexcept;
  std::size_t size_ = 0;
  union {
    char* heap_;
    char small_[kInline];
  };
};
}  // namespace detail

// A JSON value as read: members in document order (duplicates kept), each number with its
// lexeme and kind, strings in wiping storage, and the position of every value.
class Value {
 public:
  enum class Type : std::uint8_t { null, boolean, number, string, array, object };
  // floating: a fraction, an exponent, or an integer outside the 64-bit ranges.
  enum class NumberKind : std::uint8_t { unsigned_integer, negative_integer, floating };
  struct Member;
  using Array = std::vector<Value, WipingAllocator<Value>>;
  using Object = std::vector<Member, WipingAllocator<Member>>;

  Value();  // null
  ~Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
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

  Type type() const noexcept { return type_; }
  bool is_null() const noexcept { return type_ == Type::null; }
  bool is_bool() const noexcept { return type_ == Type::boolean; }
  bool is_number() const noexcept { return type_ == Type::number; }
  // A number without fraction or exponent (it may lie outside the 64-bit ranges).
  bool is_integer() const noexcept;
  bool is_string() const noexcept { return type_ == Type::string; }
  bool is_array() const noexcept { return type_ == Type::array; }
  bool is_object() const noexcept { return type_ == Type::object; }

  bool as_bool() const noexcept { return bool_; }
  NumberKind number_kind() const noexcept { return kind_; }
  // The number's lexeme or the string's contents; empty for other types.
  std::string_view text() const noexcept { return text_.view(); }
  // The integer value when the number is an integer in that type's range.
  std::optional<std::uint64_t> as_u64() const noexcept;
  std::optional<std::int64_t> as_i64() const noexcept;

  const Array& items() const noexcept { return items_; }
  Array& items() noexcept { return items_; }
  const Object& members() const noexcept { return members_; }
  Object& members() noexcept { return members_; }
  // The first member of that name, or null when there is none (or this is no object).
  const Value* find(std::string_view key) const noexcept;
  // Sets a member of an object: replaces the first one of that name and removes later ones, or
  // appends it.
  void set(std::string_view key, Value value);

  // Scalars: the end of the token; arrays and objects: the opening bracket.
  Position position() const noexcept { return at_; }
  // Arrays and objects: the closing bracket.
  Position end_position() const noexcept { return end_; }
  void set_positions(Position at, Position end) noexcept { at_ = at, end_ = end; }

  // Structural equality: types, lexemes, strings, elements and members in order (no positions).
  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  Type type_ = Type::null;
  NumberKind kind_ = NumberKind::unsigned_integer;
  bool bool_ = false;
  detail::WipedText text_;
  Array items_;
  Object members_;
  Position at_, end_;
};

struct Value::Member {
  std::string key;
  Value value;
  Position key_position;  // the end of the key's string
  friend bool operator==(const Member& a, const Member& b) noexcept {
    return a.key == b.key && a.value == b.value;
  }
};

// Defined once Member is complete (clang instantiates the members' destructors eagerly).
inline Value::Value() = default;
inline Value::~Value() = default;
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;

// Members a record keeps without knowing them, ordered by key; a later duplicate replaces an
// earlier one.
using Extra = std::map<std::string, Value>;

// Reads exactly one JSON value, optionally surrounded by JSON whitespace.
std::expected<Value, Error> parse(std::string_view text);

namespace detail {
// parse() through nlohmann's lexer alone, whose verdicts parse() keeps (for a differential fuzz
// target).
std::expected<Value, Error> parse_with_lexer(std::string_view text);
}  // namespace detail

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
Error unknown_variant(std::string_view word, std::span<const std::string_view> words, Position at);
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
// `static constexpr std::array<std::string_view, N> words`.
template <class E>
struct Words;

// The result of reading into an existing object.
using Status = std::expected<void, Error>;

// How a type is read and written in a format: `static Status read(const Value&, T&)` and
// `static void write(Writer&, const T&)`. Specialise it for a type with a form of its own.
template <class T, class F = Plain>
struct Codec;

namespace detail {
template <class T>
concept HasRecord = requires {
  Record<T>::name;
};
template <class T>
concept HasWords = std::is_enum_v<T> && requires {
  Words<T>::words;
};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
concept ObjectOnly = requires {
  requires Record<T>::object_only;
};

template <class F, class... Opts>
struct FormatOf {
  using type = F;
};
template <class F, class O, class... Opts>
struct FormatOf<F, O, Opts...> {
  using type =
      std::conditional_t<std::is_same_v<O, Presence> || std::is_same_v<O, Emit>,
                         typename FormatOf<F, Opts...>::type, typename FormatOf<O, Opts...>::type>;
};
}  // namespace detail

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
  void field(std::string_view name, M T::*member, Opts... opts) {
    using F = typename detail::FormatOf<Plain, Opts...>::type;
    Presence presence = detail::IsOptional<M>::value ? Presence::optional : Presence::required;
    Emit emit = Emit::always;
    (
        [&](auto o) {
          if constexpr (std::is_same_v<decltype(o), Presence>) presence = o;
          if constexpr (std::is_same_v<decltype(o), Emit>) emit = o;
        }(opts),
        ...);
    Field f{name,
            presence,
            emit,
            [member](const Value& v, T& out) { return Codec<M, F>::read(v, out.*member); },
            [member](Writer& w, const T& in) { Codec<M, F>::write(w, in.*member); },
            {}};
    if constexpr (detail::IsOptional<M>::value) {
      if (emit == Emit::unless_none) f.omit = [member](const T& in) { return !(in.*member); };
    }
    if constexpr (requires(const M& m) { m.empty(); }) {
      if (emit == Emit::unless_empty)
        f.omit = [member](const T& in) { return (in.*member).empty(); };
    }
    fields_.push_back(std::move(f));
  }

  // Members that match no field go into this map on reading and are written after the fields
  // declared before this call.
  void extra(Extra T::*member) {
    extra_ = member;
    extra_index_ = fields_.size();
  }

  const std::vector<Field>& fields() const noexcept { return fields_; }
  Extra T::*extra_member() const noexcept { return extra_; }
  std::size_t extra_index() const noexcept { return extra_index_; }

  static const Fields& table() {
    static const Fields t = [] {
      Fields f;
      Record<T>::fields(f);
      return f;
    }();
    return t;
  }

 private:
  std::vector<Field> fields_;
  Extra T::*extra_ = nullptr;
  std::size_t extra_index_ = 0;
};

namespace detail {

template <class T>
Status read_record(const Value& v, T& out) {
  const auto& table = Fields<T>::table();
  const auto& fields = table.fields();
  if (v.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& m : v.members()) {
      std::size_t i = 0;
      while (i < fields.size() && fields[i].name != m.key)
        ++i;
      if (i == fields.size()) {
        if (auto extra = table.extra_member()) (out.*extra)[m.key] = m.value;
        continue;
      }
      if (seen[i]) return std::unexpected(duplicate_field(m.key, m.key_position));
      seen[i] = true;
      if (auto r = fields[i].read(m.value, out); !r) return r;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && fields[i].presence == Presence::required) {
        return std::unexpected(missing_field(fields[i].name, v.end_position()));
      }
    }
    return {};
  }
  if (v.is_array() && !ObjectOnly<T>) {
    const auto& items = v.items();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < items.size()) {
        if (auto r = fields[i].read(items[i], out); !r) return r;
      } else if (fields[i].presence != Presence::defaulted) {
        return std::unexpected(invalid_length(i, struct_length_text(Record<T>::name, fields.size()),
                                              v.end_position()));
      }
    }
    if (items.size() > fields.size()) {
      return std::unexpected(invalid_length(items.size(),
                                            struct_length_text(Record<T>::name, fields.size()),
                                            items[fields.size()].position()));
    }
    return {};
  }
  return std::unexpected(invalid_type(v, struct_text(Record<T>::name)));
}

template <class T>
void write_record(Writer& w, const T& in) {
  const auto& table = Fields<T>::table();
  const auto& fields = table.fields();
  auto write_extra = [&] {
    for (const auto& [key, value] : in.*table.extra_member()) {
      bool known = false;
      for (const auto& f : fields)
        known = known || f.name == key;
      if (known) continue;  // would make a text that no reader accepts
      w.key(key);
      w.value(value);
    }
  };
  w.begin_object();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (table.extra_member() && table.extra_index() == i) write_extra();
    if (fields[i].omit && fields[i].omit(in)) continue;
    w.key(fields[i].name);
    fields[i].write(w, in);
  }
  if (table.extra_member() && table.extra_index() == fields.size()) write_extra();
  w.end_object();
}

Status read_word(const Value& v, std::span<const std::string_view> words, std::size_t& index);

template <class I>
Status read_integer(const Value& v, I& out, std::string_view expected) {
  if (!v.is_integer()) return std::unexpected(invalid_type(v, expected));
  if constexpr (std::is_unsigned_v<I>) {
    if (auto n = v.as_u64(); n && *n <= std::numeric_limits<I>::max()) {
      out = static_cast<I>(*n);
      return {};
    }
  } else {
    if (auto n = v.as_i64();
        n && *n >= std::numeric_limits<I>::min() && *n <= std::numeric_limits<I>::max()) {
      out = static_cast<I>(*n);
      return {};
    }
  }
  return std::unexpected(invalid_value(v, expected));
}

Status read_base64url(const Value& v, Bytes* plain, SecretBytes* secret);
Status read_uuid(const Value& v, Uuid& out);

}  // namespace detail

// Records (Record<T>) and enumerations (Words<E>).
template <class T, class F>
struct Codec {
  static_assert(detail::HasRecord<T> || detail::HasWords<T>, "no JSON codec for this type");
  static Status read(const Value& v, T& out) {
    if constexpr (detail::HasRecord<T>) {
      return detail::read_record(v, out);
    } else {
      std::size_t i = 0;
      if (auto r = detail::read_word(v, Words<T>::words, i); !r) return r;
      out = static_cast<T>(i);
      return {};
    }
  }
  static void write(Writer& w, const T& in) {
    if constexpr (detail::HasRecord<T>) {
      detail::write_record(w, in);
    } else {
      w.string(Words<T>::words[static_cast<std::size_t>(in)]);
    }
  }
};

// The word of an enumeration value.
template <class E>
requires detail::HasWords<E>
constexpr std::string_view word_of(E e) {
  return Words<E>::words[static_cast<std::size_t>(e)];
}

template <class F>
struct Codec<bool, F> {
  static Status read(const Value& v, bool& out) {
    if (!v.is_bool()) return std::unexpected(invalid_type(v, "a boolean"));
    out = v.as_bool();
    return {};
  }
  static void write(Writer& w, bool in) { w.boolean(in); }
};

namespace detail {
template <class I>
inline constexpr std::string_view integer_name{};
template <>
inline constexpr std::string_view integer_name<std::uint8_t> = "u8";
template <>
inline constexpr std::string_view integer_name<std::uint16_t> = "u16";
template <>
inline constexpr std::string_view integer_name<std::uint32_t> = "u32";
template <>
inline constexpr std::string_view integer_name<std::uint64_t> = "u64";
template <>
inline constexpr std::string_view integer_name<std::int32_t> = "i32";
template <>
inline constexpr std::string_view integer_name<std::int64_t> = "i64";
}  // namespace detail

// Integers are range-checked; a fraction or an exponent is a type error.
template <class I, class F>
requires(!detail::integer_name<I>.empty()) struct Codec<I, F> {
  static Status read(const Value& v, I& out) {
    return detail::read_integer(v, out, detail::integer_name<I>);
  }
  static void write(Writer& w, I in) {
    if constexpr (std::is_unsigned_v<I>)
      w.number(static_cast<std::uint64_t>(in));
    else
      w.number(static_cast<std::int64_t>(in));
  }
};

template <class F>
struct Codec<std::string, F> {
  static Status read(const Value& v, std::string& out) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    out.assign(v.text());
    return {};
  }
  static void write(Writer& w, const std::string& in) { w.string(in); }
};

template <class F>
struct Codec<SecretString, F> {
  static Status read(const Value& v, SecretString& out) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string", true));
    out = SecretString(v.text());
    return {};
  }
  static void write(Writer& w, const SecretString& in) { w.string(in.view()); }
};

template <class F>
struct Codec<Uuid, F> {
  static Status read(const Value& v, Uuid& out) { return detail::read_uuid(v, out); }
  static void write(Writer& w, const Uuid& in) { w.string(in.to_string()); }
};

template <class F>
struct Codec<Value, F> {
  static Status read(const Value& v, Value& out) {
    out = v;
    return {};
  }
  static void write(Writer& w, const Value& in) { w.value(in); }
};

// None is null; anything else is read by T's codec.
template <class T, class F>
struct Codec<std::optional<T>, F> {
  static Status read(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T t{};
    if (auto r = Codec<T, F>::read(v, t); !r) return r;
    out.emplace(std::move(t));
    return {};
  }
  static void write(Writer& w, const std::optional<T>& in) {
    if (in)
      Codec<T, F>::write(w, *in);
    else
      w.null();
  }
};

// A list is an array; the format applies to its elements.
template <class T, class A, class F>
struct Codec<std::vector<T, A>, F> {
  static Status read(const Value& v, std::vector<T, A>& out) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    out.clear();
    out.reserve(v.items().size());
    for (const auto& item : v.items()) {
      T t{};
      if (auto r = Codec<T, F>::read(item, t); !r) return r;
      out.push_back(std::move(t));
    }
    return {};
  }
  static void write(Writer& w, const std::vector<T, A>& in) {
    w.begin_array();
    for (const auto& item : in)
      Codec<T, F>::write(w, item);
    w.end_array();
  }
};

// A byte string has two forms; the field must name one.
template <class A>
struct Codec<std::vector<std::uint8_t, A>, Plain> {
  static_assert(sizeof(A) == 0, "a byte string field needs json::base64url or json::byte_array");
};

template <class A>
struct Codec<std::vector<std::uint8_t, A>, Base64Url> {
  static Status read(const Value& v, std::vector<std::uint8_t, A>& out) {
    if constexpr (std::is_same_v<std::vector<std::uint8_t, A>, SecretBytes>)
      return detail::read_base64url(v, nullptr, &out);
    else
      return detail::read_base64url(v, &out, nullptr);
  }
  static void write(Writer& w, const std::vector<std::uint8_t, A>& in) {
    if constexpr (std::is_same_v<std::vector<std::uint8_t, A>, SecretBytes>)
      w.string(base64url_encode<SecretString>(in).view());
    else
      w.string(base64url_encode(in));
  }
};

template <class A>
struct Codec<std::vector<std::uint8_t, A>, ByteArray> {
  static constexpr bool secret = std::is_same_v<std::vector<std::uint8_t, A>, SecretBytes>;
  static Status read(const Value& v, std::vector<std::uint8_t, A>& out) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence", secret));
    out.clear();
    out.reserve(v.items().size());
    for (const auto& item : v.items()) {
      if (!item.is_integer()) return std::unexpected(invalid_type(item, "u8", secret));
      auto n = item.as_u64();
      if (!n || *n > 255) return std::unexpected(invalid_value(item, "u8", secret));
      out.push_back(static_cast<std::uint8_t>(*n));
    }
    return {};
  }
  static void write(Writer& w, const std::vector<std::uint8_t, A>& in) {
    w.begin_array();
    for (auto b : in)
      w.number(static_cast<std::uint64_t>(b));
    w.end_array();
  }
};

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
