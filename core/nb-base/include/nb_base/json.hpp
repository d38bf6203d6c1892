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

#include <algorithm>
#include <array>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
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

class Value;

namespace detail {
// A vector-like list whose header and elements share one block. A list read from text has
// exactly its size, so a container costs its elements and 16 bytes.
template <class T>
class List {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  List() noexcept = default;
  List(std::initializer_list<T> init) : List(init.begin(), init.end()) {}
  template <std::input_iterator It>
  List(It first, It last) {
    if constexpr (std::forward_iterator<It>)
      reserve(static_cast<size_type>(std::distance(first, last)));
    for (; first != last; ++first)
      emplace_back(*first);
  }
  explicit List(size_type n) { resize(n); }
  List(const List& other) : List(other.begin(), other.end()) {}
  List(List&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  List& operator=(const List& other) {
    if (this != &other) List(other).swap(*this);
    return *this;
  }
  List& operator=(List&& other) noexcept {
    if (this != &other) {
      release();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  List& operator=(std::initializer_list<T> init) {
    List(init).swap(*this);
    return *this;
  }
  ~List() { release(); }

  size_type size() const noexcept { return h_ ? h_->size : 0; }
  bool empty() const noexcept { return size() == 0; }
  size_type capacity() const noexcept { return h_ ? h_->capacity : 0; }
  size_type max_size() const noexcept { return std::numeric_limits<std::uint32_t>::max(); }
  T* data() noexcept { return h_ ? elements() : nullptr; }
  const T* data() const noexcept { return h_ ? elements() : nullptr; }
  iterator begin() noexcept { return data(); }
  iterator end() noexcept { return data() + size(); }
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept { return data() + size(); }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }
  reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
  reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
  T& operator[](size_type i) noexcept { return elements()[i]; }
  const T& operator[](size_type i) const noexcept { return elements()[i]; }
  T& at(size_type i) {
    if (i >= size()) throw std::out_of_range("json list index");
    return elements()[i];
  }
  const T& at(size_type i) const {
    if (i >= size()) throw std::out_of_range("json list index");
    return elements()[i];
  }
  T& front() noexcept { return elements()[0]; }
  const T& front() const noexcept { return elements()[0]; }
  T& back() noexcept { return elements()[size() - 1]; }
  const T& back() const noexcept { return elements()[size() - 1]; }

  void reserve(size_type n) {
    if (n > capacity()) move_to(n);
  }
  void shrink_to_fit() {
    if (size() == 0) {
      List().swap(*this);
    } else if (size() < capacity()) {
      move_to(size());
    }
  }
  void clear() noexcept {
    while (!empty())
      pop_back();
  }
  void push_back(const T& v) { emplace_back(v); }
  void push_back(T&& v) { emplace_back(std::move(v)); }
  template <class... A>
  T& emplace_back(A&&... args) {
    if (size() == capacity()) {
      // The arguments may refer to an element, so the new one is made before the old ones move.
      List bigger;
      bigger.h_ = allocate(std::max<size_type>(4, 2 * capacity()));
      ::new (bigger.elements() + size()) T(std::forward<A>(args)...);
      relocate_into(bigger);
      swap(bigger);
      ++h_->size;
      return back();
    }
    T* p = ::new (elements() + h_->size) T(std::forward<A>(args)...);
    ++h_->size;
    return *p;
  }
  void pop_back() noexcept {
    --h_->size;
    elements()[h_->size].~T();
  }
  iterator insert(const_iterator pos, const T& v) { return emplace(pos, v); }
  iterator insert(const_iterator pos, T&& v) { return emplace(pos, std::move(v)); }
  template <class... A>
  iterator emplace(const_iterator pos, A&&... args) {
    const auto i = pos - begin();
    emplace_back(std::forward<A>(args)...);
    std::rotate(begin() + i, end() - 1, end());
    return begin() + i;
  }
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  iterator erase(const_iterator first, const_iterator last) {
    const auto i = first - begin();
    auto n = last - first;
    std::move(begin() + i + n, end(), begin() + i);
    while (n-- > 0)
      pop_back();
    return begin() + i;
  }
  void resize(size_type n) {
    while (size() > n)
      pop_back();
    reserve(n);
    while (size() < n)
      emplace_back();
  }
  void swap(List& other) noexcept { std::swap(h_, other.h_); }
  friend void swap(List& a, List& b) noexcept { a.swap(b); }
  // As std::erase_if and std::erase for vectors (found by argument-dependent lookup: call them
  // unqualified).
  template <class Pred>
  friend size_type erase_if(List& list, Pred pred) {
    const auto kept = std::remove_if(list.begin(), list.end(), pred);
    const auto n = static_cast<size_type>(list.end() - kept);
    list.erase(kept, list.end());
    return n;
  }
  template <class U>
  friend size_type erase(List& list, const U& value) {
    return erase_if(list, [&](const T& x) { return x == value; });
  }
  friend bool operator==(const List& a, const List& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  friend class nb_base::json::Value;
  struct Header {
    std::uint32_t size;
    std::uint32_t capacity;
    Position end;  // a container's end position when its value has no room for it
  };

  T* elements() const noexcept {
    return std::launder(
        reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(h_) + sizeof(Header)));
  }
  static Header* allocate(size_type capacity) {
    if (capacity > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    void* p = ::operator new(sizeof(Header) + capacity * sizeof(T));
    return ::new (p) Header{0, static_cast<std::uint32_t>(capacity), {}};
  }
  // Each element wipes what it holds when it is destroyed or moved from, so the block itself
  // needs no wipe of its own.
  static void free_block(Header* h) noexcept { ::operator delete(h); }
  // Moves the elements into `to` (which has room) and frees this block.
  void relocate_into(List& to) noexcept {
    static_assert(std::is_nothrow_move_constructible_v<T>);
    if (!h_) return;
    for (size_type i = 0; i < h_->size; ++i) {
      ::new (to.elements() + i) T(std::move(elements()[i]));
      elements()[i].~T();
    }
    to.h_->size = h_->size;
    to.h_->end = h_->end;
    free_block(std::exchange(h_, nullptr));
  }
  void move_to(size_type capacity) {
    List to;
    to.h_ = allocate(capacity);
    relocate_into(to);
    swap(to);
  }
  void release() noexcept {
    if (!h_) return;
    clear();
    free_block(std::exchange(h_, nullptr));
  }

  Header* h_ = nullptr;
};
}  // namespace detail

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

template <class E>
concept WordsWithObjectForm = requires {
  requires Words<E>::object_form;
};
template <class E>
concept WordsWithoutOneOf = requires {
  requires !Words<E>::one_of;
};

struct WordForms {
  bool object_form = false;
  bool one_of = true;
};
Status read_word(const Value& v, std::span<const std::string_view> words, std::size_t& index,
                 WordForms forms);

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
      const detail::WordForms forms{detail::WordsWithObjectForm<T>, !detail::WordsWithoutOneOf<T>};
      if (auto r = detail::read_word(v, Words<T>::words, i, forms); !r) return r;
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
