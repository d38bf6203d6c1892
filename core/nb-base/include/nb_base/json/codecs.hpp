// How records, enumerations and the built-in types are read and written: the templates behind
// json::read and json::to_string (a detail of nb_base/json.hpp, which includes it at its end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "nb_base/codec.hpp"
#include "nb_base/secret.hpp"
#include "nb_base/uuid.hpp"

namespace nb_base::json {

namespace detail {
// Record is only declared in its primary form, so for a type with no specialisation the expression
// is ill-formed and the concept is simply false, not a compile error. HasWords works the same way
// through Words.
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
// The nested requires tests the constant's value, so `object_only = false` acts like leaving it
// out: the array form stays accepted.
template <class T>
concept ObjectOnly = requires {
  requires Record<T>::object_only;
};

// With no options left, the format gathered so far is the answer; field() starts the recursion
// from Plain.
template <class F, class... Opts>
struct FormatOf {
  using type = F;
};
// Takes one option at a time: a Presence or Emit is skipped, anything else becomes the format, so
// the last format given wins. FormatOf<Plain, Base64Url, Presence> first turns F into Base64Url,
// then skips Presence and ends as Base64Url.
template <class F, class O, class... Opts>
struct FormatOf<F, O, Opts...> {
  using type =
      std::conditional_t<std::is_same_v<O, Presence> || std::is_same_v<O, Emit>,
                         typename FormatOf<F, Opts...>::type, typename FormatOf<O, Opts...>::type>;
};
}  // namespace detail

template <class T>
template <class M, class... Opts>
void Fields<T>::field(std::string_view name, M T::*member, Opts... opts) {
  using F = typename detail::FormatOf<Plain, Opts...>::type;
  // These defaults hold unless an option below replaces them.
  Presence presence = detail::IsOptional<M>::value ? Presence::optional : Presence::required;
  Emit emit = Emit::always;
  (
      [&](auto o) {
        // The comma fold runs over the options from left to right, so a later Presence or Emit
        // overrides an earlier one. A format tag matches neither test, since it has already been
        // used to choose F.
        if constexpr (std::is_same_v<decltype(o), Presence>) presence = o;
        if constexpr (std::is_same_v<decltype(o), Emit>) emit = o;
      }(opts),
      ...);
  // The lambdas bind the member pointer and the codec chosen at compile time, so read_record and
  // write_record can treat fields of different types alike. The name is kept as a view, so its
  // characters must live as long as the table.
  Field f{name,
          presence,
          emit,
          [member](const Value& v, T& out) { return Codec<M, F>::read(v, out.*member); },
          [member](Writer& w, const T& in) { Codec<M, F>::write(w, in.*member); },
          {}};
  // The test must be `if constexpr`, because `!(in.*member)` need not compile for other member
  // types. On a member that is no std::optional, Emit::unless_none sets no omit and the member is
  // always written.
  if constexpr (detail::IsOptional<M>::value) {
    if (emit == Emit::unless_none) f.omit = [member](const T& in) { return !(in.*member); };
  }
  if constexpr (requires(const M& m) { m.empty(); }) {
    if (emit == Emit::unless_empty) f.omit = [member](const T& in) { return (in.*member).empty(); };
  }
  // The order of field() calls is the order of writing and also the position of each field in the
  // array form, so moving a call changes both.
  fields_.push_back(std::move(f));
}

template <class T>
const Fields<T>& Fields<T>::table() {
  // A function-local static is initialised once, on first use, even when several threads arrive
  // together. It is const afterwards, so the references handed out stay valid.
  static const Fields t = [] {
    Fields f;
    Record<T>::fields(f);
    return f;
  }();
  return t;
}

namespace detail {

// Fields are read straight into `out`, so after an error it may hold a mix of new and earlier
// values.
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
        // Assigning through operator[] lets a later duplicate of an unknown key replace the
        // earlier one. Without an extra map, unknown members are ignored.
        if (auto extra = table.extra_member()) (out.*extra)[m.key] = m.value;
        continue;
      }
      // Checked before reading, so a repeated known field fails at its second key and does not
      // overwrite the first value.
      if (seen[i]) return std::unexpected(duplicate_field(m.key, m.key_position));
      seen[i] = true;
      if (auto r = fields[i].read(m.value, out); !r) return r;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Absent optional and defaulted fields are not touched: they keep what `out` held on entry,
      // which is their initial value when the caller passes a fresh T{}.
      if (!seen[i] && fields[i].presence == Presence::required) {
        return std::unexpected(missing_field(fields[i].name, v.end_position()));
      }
    }
    return {};
  }
  if (v.is_array() && !ObjectOnly<T>) {
    const auto& items = v.items();
    // Elements match fields by position. With fields required, required, defaulted, two elements
    // suffice, while one element fails at i = 1 with invalid length 1. A missing optional field
    // fails as well; null has to stand in its place.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < items.size()) {
        if (auto r = fields[i].read(items[i], out); !r) return r;
      } else if (fields[i].presence != Presence::defaulted) {
        return std::unexpected(invalid_length(i, struct_length_text(Record<T>::name, fields.size()),
                                              v.end_position()));
      }
    }
    // Surplus elements are refused, not put in the extra map, and the error points at the first of
    // them. A bad element among the known fields is reported before this.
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
  // Dereferences the extra member pointer, so both calls below first check that it is set.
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
    // Must come before the omit test: otherwise leaving out field i would also lose the extra
    // members due in front of it.
    if (table.extra_member() && table.extra_index() == i) write_extra();
    if (fields[i].omit && fields[i].omit(in)) continue;
    w.key(fields[i].name);
    fields[i].write(w, in);
  }
  // When extra() was called after the last field, its index equals the field count, which the loop
  // never reaches: with two fields, i stops at 1 and the index is 2.
  if (table.extra_member() && table.extra_index() == fields.size()) write_extra();
  w.end_object();
}

template <class E>
concept WordsWithObjectForm = requires {
  requires Words<E>::object_form;
};
// Only an explicit `one_of = false` satisfies this; leaving the constant out keeps the "one of"
// wording.
template <class E>
concept WordsWithoutOneOf = requires {
  requires !Words<E>::one_of;
};

// Carries the compile-time choices of Words<E> as plain values, so that read_word need not be a
// template.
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
    // The range is compared at 64 bits, before the cast, which would otherwise wrap 256 to 0 for a
    // u8.
    if (auto n = v.as_u64(); n && *n <= std::numeric_limits<I>::max()) {
      out = static_cast<I>(*n);
      return {};
    }
  } else {
    // Both bounds matter: 3000000000 fits as_i64 but exceeds the i32 maximum of 2147483647, so it
    // is refused.
    if (auto n = v.as_i64();
        n && *n >= std::numeric_limits<I>::min() && *n <= std::numeric_limits<I>::max()) {
      out = static_cast<I>(*n);
      return {};
    }
  }
  return std::unexpected(invalid_value(v, expected));
}

// The codec below passes exactly one non-null target, according to the type of the field.
Status read_base64url(const Value& v, Bytes* plain, SecretBytes* secret);
Status read_uuid(const Value& v, Uuid& out);

}  // namespace detail

// Records (Record<T>) and enumerations (Words<E>).
template <class T, class F>
struct Codec {
  // This general codec is also the fallback for any type without a specialisation of its own, so
  // an unsupported field type stops the build here.
  static_assert(detail::HasRecord<T> || detail::HasWords<T>, "no JSON codec for this type");
  static Status read(const Value& v, T& out) {
    if constexpr (detail::HasRecord<T>) {
      return detail::read_record(v, out);
    } else {
      std::size_t i = 0;
      const detail::WordForms forms{detail::WordsWithObjectForm<T>, !detail::WordsWithoutOneOf<T>};
      if (auto r = detail::read_word(v, Words<T>::words, i, forms); !r) return r;
      // The index of the word is taken as the enumeration's value, so the words must stay in the
      // order of the cases. On an error `out` is left unchanged.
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
// The empty default marks a type as no supported integer. The integer codec is constrained on a
// non-empty name, so std::int16_t, for example, does not select it.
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
    // Writer has number overloads for the two 64-bit types only; a narrower integer would be
    // ambiguous between them without the cast.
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
    // The final true redacts the error, so a secret of the wrong type is not quoted in the
    // message.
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
  // Accepts every type, null included. Inside a std::optional, however, null is caught first and
  // reads as none.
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
    // Read into a local first, so a failure leaves `out` as it was.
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
    // Old elements are dropped before reading, so after a failed element the list holds just the
    // ones read before it.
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
  // The condition depends on A so that it fails only when this specialisation is instantiated,
  // that is, when a byte string field is declared without a format.
  static_assert(sizeof(A) == 0, "a byte string field needs json::base64url or json::byte_array");
};

template <class A>
struct Codec<std::vector<std::uint8_t, A>, Base64Url> {
  static Status read(const Value& v, std::vector<std::uint8_t, A>& out) {
    // Only the matching branch may be compiled, since `&out` converts to just one of the two
    // pointer types.
    if constexpr (std::is_same_v<std::vector<std::uint8_t, A>, SecretBytes>)
      return detail::read_base64url(v, nullptr, &out);
    else
      return detail::read_base64url(v, &out, nullptr);
  }
  static void write(Writer& w, const std::vector<std::uint8_t, A>& in) {
    // Secret bytes are encoded into a SecretString, so their text never sits in a plain
    // std::string.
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
    // Reserving the full count keeps push_back from reallocating, which would copy the bytes,
    // possibly secret ones, to another block.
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

}  // namespace nb_base::json
