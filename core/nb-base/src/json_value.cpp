// The value tree: 24-byte values, texts inline or in wiping blocks of their own, containers
// in one block each.
#include <algorithm>
#include <charconv>
#include <iterator>
#include <memory>

#include "json_lexeme.hpp"

namespace nb_base::json {

using namespace lex;

namespace {
// An integer lexeme outside the 64-bit ranges is still an integer to a reader.
bool integer_lexeme(std::string_view lexeme) {
  return lexeme.find_first_of(".eE") == std::string_view::npos;
}
}  // namespace

namespace {
// The 16 inline bytes' last one is left to the tag; a number or string of up to kInline bytes
// keeps its size in byte 14. A heap text keeps its pointer in bytes 0..7 and its size in 8..13;
// a container keeps its list in bytes 0..7 and its end position in 8..14: the line as an offset
// from the opening bracket's line (3 bytes) and the column (4 bytes).
constexpr std::size_t kSizeByte = 14;
constexpr std::uint32_t kMaxLineDelta = (1u << 24) - 1;

// A call into libsodium for 15 bytes would cost more than the move; the barrier keeps the
// stores.
void wipe_small(unsigned char* p, std::size_t n) noexcept {
  std::memset(p, 0, n);
  asm volatile("" : : "r"(p) : "memory");
}
}  // namespace

std::string_view Value::text() const noexcept {
  const Type t = type();
  if (t != Type::number && t != Type::string) return {};
  if (tag_ & kHeap) {
    const char* p = nullptr;
    std::uint64_t size = 0;
    std::memcpy(&p, data_, sizeof p);
    std::memcpy(&size, data_ + 8, 6);
    return {p, static_cast<std::size_t>(size)};
  }
  return {reinterpret_cast<const char*>(data_), data_[kSizeByte]};
}

char* Value::make_text(Type type, NumberKind kind, std::size_t size) {
  if (tag_ != 0) destroy();
  tag_ = static_cast<std::uint8_t>(static_cast<std::uint8_t>(type) | static_cast<std::uint8_t>(kind)
                                                                         << kKindShift);
  if (size <= kInline) {
    data_[kSizeByte] = static_cast<unsigned char>(size);
    return reinterpret_cast<char*>(data_);
  }
  if (size >= (std::uint64_t{1} << 48)) throw std::bad_alloc();
  char* p = static_cast<char*>(::operator new(size));
  const std::uint64_t size64 = size;
  std::memcpy(data_, &p, sizeof p);
  std::memcpy(data_ + 8, &size64, 6);
  tag_ |= kHeap;
  return p;
}

void Value::take(Value& other) noexcept {
  // A list is a pointer, so its bytes move with the rest.
  std::memcpy(data_, other.data_, sizeof data_);
  other.tag_ = 0;
  wipe_small(other.data_, sizeof data_);
}

void Value::destroy() noexcept {
  switch (type()) {
    case Type::array:
      list<Array>().~Array();
      break;
    case Type::object:
      list<Object>().~Object();
      break;
    case Type::number:
    case Type::string:
      if (tag_ & kHeap) {
        const auto t = text();
        nb_base::wipe(const_cast<char*>(t.data()), t.size());
        ::operator delete(const_cast<char*>(t.data()));
      }
      break;
    case Type::null:
    case Type::boolean:
      break;
  }
  tag_ = 0;
  wipe_small(data_, sizeof data_);
}

Value::Value(const Value& other) : at_(other.at_), data_{} {
  switch (other.type()) {
    case Type::array:
      ::new (data_) Array(other.list<Array>());
      break;
    case Type::object:
      ::new (data_) Object(other.list<Object>());
      break;
    case Type::number:
    case Type::string:
      set_text(other.type(), other.number_kind(), other.text());
      break;
    case Type::null:
    case Type::boolean:
      break;
  }
  // The end position and the flags come along; a copied list has no header end unless the
  // original had one.
  if (other.is_array() || other.is_object()) {
    std::memcpy(data_ + 8, other.data_ + 8, 7);
    tag_ = other.tag_;
    if (!(tag_ & kEndInline)) set_positions(other.at_, other.end_position());
  } else {
    tag_ = other.tag_;
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

Position Value::end_position() const noexcept {
  if (!is_array() && !is_object()) return at_;
  if (tag_ & kEndInline) {
    std::uint32_t delta = 0, column = 0;
    std::memcpy(&delta, data_ + 8, 3);
    std::memcpy(&column, data_ + 11, 4);
    return {at_.line + delta, column};
  }
  auto header_end = [](const auto& l) { return l.h_ ? l.h_->end : Position{}; };
  return is_array() ? header_end(list<Array>()) : header_end(list<Object>());
}

void Value::set_positions(Position at, Position end) noexcept {
  at_ = at;
  if (!is_array() && !is_object()) return;
  if (end.line >= at.line && end.line - at.line <= kMaxLineDelta) {
    const std::uint32_t delta = end.line - at.line;
    std::memcpy(data_ + 8, &delta, 3);
    std::memcpy(data_ + 11, &end.column, 4);
    tag_ |= kEndInline;
    return;
  }
  // Rare (a container over millions of lines): the end goes into the list's header, which an
  // empty list is given for it.
  auto store = [&](auto& l) {
    using Header = typename std::remove_reference_t<decltype(l)>::Header;
    if (!l.h_) {
      void* p = ::operator new(sizeof(Header), std::nothrow);
      if (!p) return;
      l.h_ = ::new (p) Header{0, 0, {}};
    }
    l.h_->end = end;
    tag_ &= static_cast<std::uint8_t>(~kEndInline);
  };
  is_array() ? store(list<Array>()) : store(list<Object>());
}

const Value::Array& Value::no_items() noexcept {
  static const Array none;
  return none;
}
const Value::Object& Value::no_members() noexcept {
  static const Object none;
  return none;
}
Value::Array& Value::scratch_items() noexcept {
  thread_local Array scratch;
  scratch.clear();
  return scratch;
}
Value::Object& Value::scratch_members() noexcept {
  thread_local Object scratch;
  scratch.clear();
  return scratch;
}

Value Value::boolean(bool b) {
  Value v;
  v.tag_ = static_cast<std::uint8_t>(Type::boolean) | (b ? kTrue : 0);
  return v;
}

Value Value::unsigned_integer(std::uint64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return number(NumberKind::unsigned_integer, std::string_view(buf, r.ptr));
}

Value Value::integer(std::int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return number(n < 0 ? NumberKind::negative_integer : NumberKind::unsigned_integer,
                std::string_view(buf, r.ptr));
}

Value Value::number(NumberKind kind, std::string_view lexeme) {
  Value v;
  v.set_text(Type::number, kind, lexeme);
  return v;
}

Value Value::string(std::string_view text) {
  Value v;
  v.set_text(Type::string, NumberKind::unsigned_integer, text);
  return v;
}

Value Value::array() {
  return array(Array{});
}
Value Value::object() {
  return object(Object{});
}

Value Value::array(Array items) {
  Value v;
  ::new (v.data_) Array(std::move(items));
  v.tag_ = static_cast<std::uint8_t>(Type::array);
  return v;
}

Value Value::object(Object members) {
  Value v;
  ::new (v.data_) Object(std::move(members));
  v.tag_ = static_cast<std::uint8_t>(Type::object);
  return v;
}

std::optional<std::uint64_t> Value::as_u64() const noexcept {
  if (!is_number()) return std::nullopt;
  if (number_kind() == NumberKind::unsigned_integer) return parse_integer<std::uint64_t>(text());
  if (number_kind() == NumberKind::negative_integer && text() == "-0") return 0;
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const noexcept {
  if (!is_number() || number_kind() == NumberKind::floating) return std::nullopt;
  return parse_integer<std::int64_t>(text());
}

bool Value::is_integer() const noexcept {
  return is_number() && (number_kind() != NumberKind::floating || integer_lexeme(text()));
}

const Value* Value::find(std::string_view key) const noexcept {
  for (const auto& m : members()) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

void Value::set(std::string_view key, Value value) {
  auto& members = this->members();
  bool done = false;
  for (auto it = members.begin(); it != members.end();) {
    if (it->key != key) {
      ++it;
    } else if (!done) {
      it->value = std::move(value);
      done = true;
      ++it;
    } else {
      it = members.erase(it);
    }
  }
  if (!done) members.push_back({std::string(key), std::move(value), {}});
}

bool operator==(const Value& a, const Value& b) noexcept {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::Type::null:
      return true;
    case Value::Type::boolean:
      return a.as_bool() == b.as_bool();
    case Value::Type::number:
      return a.number_kind() == b.number_kind() && a.text() == b.text();
    case Value::Type::string:
      return a.text() == b.text();
    case Value::Type::array:
      return a.items() == b.items();
    case Value::Type::object:
      return a.members() == b.members();
  }
  return false;
}

static_assert(sizeof(Value) == 24);

}  // namespace nb_base::json
