/*
 * Builds JSON values for replies, writes them as text and reads typed members out of requests. The
 * error builders go through object_of() and text(), and write_sorted() is the way out: it walks
 * the finished value and leaves the result in secret storage. In the other direction, the two
 * base64 readers start from text_member(), so a missing member, one of another type and
 * undecodable text all come back as nothing, and a caller can't tell them apart.
 */
#include "values.hpp"

#include <algorithm>
#include <vector>

namespace nb_bridge {

using nb_base::json::Writer;

Value text(std::string_view s) {
  return Value::string(s);
}

Value object_of(std::initializer_list<std::pair<std::string_view, Value>> members) {
  Value::Object out;
  out.reserve(members.size());
  for (const auto& [key, value] : members)
    out.push_back({std::string(key), value, {}});
  return Value::object(std::move(out));
}

Value frame_error(std::string_view code) {
  return object_of({{"code", text(code)}, {"t", text("error")}});
}

Value request_error(std::string_view code) {
  return object_of({{"code", text(code)}, {"type", text("error")}});
}

namespace {

void write_value(Writer& w, const Value& v) {
  if (v.is_object()) {
    // Sorts pointers, so the const value keeps its own order and no member is copied. Nested
    // objects are sorted in their turn by the recursion below.
    std::vector<const Value::Member*> members;
    members.reserve(v.members().size());
    for (const auto& m : v.members())
      members.push_back(&m);
    // std::string compares as unsigned bytes; equal keys keep their order.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto* a, const auto* b) { return a->key < b->key; });
    w.begin_object();
    for (const auto* m : members) {
      w.key(m->key);
      write_value(w, m->value);
    }
    w.end_object();
  } else if (v.is_array()) {
    w.begin_array();
    for (const auto& item : v.items())
      write_value(w, item);
    w.end_array();
  } else {
    w.value(v);
  }
}

}  // namespace

nb_base::SecretString write_sorted(const Value& value) {
  Writer w;
  write_value(w, value);
  return w.take_secret();
}

std::optional<std::string_view> text_member(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  // The result is a view, not a copy, so use it only while the object lives.
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->text();
}

std::optional<nb_base::Bytes> base64_member(const Value& object, std::string_view key) {
  const auto t = text_member(object, key);
  if (!t) return std::nullopt;
  auto bytes = nb_base::base64_decode(*t);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<nb_base::Bytes> web_b64_member(const Value& object, std::string_view key) {
  const auto t = text_member(object, key);
  if (!t) return std::nullopt;
  return web_b64_decode(*t);
}

std::string web_b64(nb_base::ByteView bytes) {
  return nb_base::base64url_encode(bytes);
}

std::optional<nb_base::Bytes> web_b64_decode(std::string_view text) {
  // Drops however many "=" there are: "AQ", "AQ=" and "AQ==" all decode to the single byte 1.
  while (!text.empty() && text.back() == '=')
    text.remove_suffix(1);
  auto bytes = nb_base::base64url_decode(text);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace nb_bridge
