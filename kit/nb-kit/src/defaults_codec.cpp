// The defaults file's text form. Outside input: another program may have written the file.
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "nb_base/codec.hpp"
#include "nb_base/json.hpp"
#include "nb_kit/defaults.hpp"

namespace nb_kit {
namespace {

using json = nlohmann::json;

// Reads any finite JSON number, whole ones included. The whole text must be consumed, and
// from_chars ignores the locale, so a decimal comma setting cannot change the result.
std::optional<double> real(const nb_base::json::Value& v) {
  if (!v.is_number()) return std::nullopt;
  double out = 0;
  const auto text = v.text();
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(out)) {
    return std::nullopt;
  }
  return out;
}

// Turns {"int": 5} into the integer 5. The tag is needed because JSON alone cannot tell a date
// from a double, or base64 data from a string. Exactly one member is allowed; an unknown tag, or a
// value that does not fit its tag, gives nothing.
std::optional<Defaults::Value> valueOf(const nb_base::json::Value& tagged) {
  if (!tagged.is_object() || tagged.members().size() != 1) return std::nullopt;
  const auto& [type, v, at] = tagged.members()[0];
  if (type == "bool" && v.is_bool()) return v.as_bool();
  if (type == "int" && v.is_integer()) {
    if (auto n = v.as_i64()) return *n;
    return std::nullopt;
  }
  if (type == "double") {
    if (auto d = real(v)) return *d;
    return std::nullopt;
  }
  if (type == "string" && v.is_string()) return std::string(v.text());
  if (type == "strings" && v.is_array()) {
    std::vector<std::string> list;
    for (const auto& e : v.items()) {
      // One element of another type rejects the whole list rather than shortening it.
      if (!e.is_string()) return std::nullopt;
      list.emplace_back(e.text());
    }
    return list;
  }
  if (type == "date") {
    const auto seconds = real(v);
    // Within what an instant holds (about 292 years either side of 1970).
    if (!seconds || std::fabs(*seconds) > 9.0e9) return std::nullopt;
    // Rounded, since the product can land just below a whole microsecond: 1.5 becomes 1500000
    // microseconds.
    return Date(std::chrono::microseconds(std::llround(*seconds * 1e6)));
  }
  if (type == "data" && v.is_string()) {
    auto bytes = nb_base::base64_decode<Bytes>(v.text());
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  }
  return std::nullopt;
}

// The inverse of valueOf(): the tags written here must match those read there. The doubled braces
// hold one pair that starts with a string, which the library builds as an object with one member.
json tagged(const Defaults::Value& value) {
  return std::visit(
      [](const auto& v) -> json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) return {{"bool", v}};
        if constexpr (std::is_same_v<T, std::int64_t>) return {{"int", v}};
        if constexpr (std::is_same_v<T, double>) {
          // JSON has no NaN or infinity. The library would write null, which real() refuses, so
          // the key would vanish at the next read; zero keeps it.
          return {{"double", std::isfinite(v) ? json(v) : json(0.0)}};
        }
        if constexpr (std::is_same_v<T, std::string>) return {{"string", v}};
        if constexpr (std::is_same_v<T, std::vector<std::string>>) return {{"strings", v}};
        if constexpr (std::is_same_v<T, Date>) {
          // Anything finer than a microsecond is cut off, so an instant read back can differ
          // slightly from the one stored.
          const auto us =
              std::chrono::duration_cast<std::chrono::microseconds>(v.time_since_epoch());
          return {{"date", static_cast<double>(us.count()) / 1e6}};
        }
        if constexpr (std::is_same_v<T, Bytes>) return {{"data", nb_base::base64_encode(v)}};
      },
      value);
}

}  // namespace

// Text that does not parse, or is not an object, gives an empty map. A broken member costs only
// its own key, and the others are kept.
DefaultsMap parseDefaults(std::string_view text) {
  DefaultsMap values;
  const auto document = nb_base::json::parse(text);
  if (!document || !document->is_object()) return values;
  for (const auto& member : document->members()) {
    if (auto value = valueOf(member.value)) {
      values.insert_or_assign(member.key, std::move(*value));
    } else {
      values.erase(member.key);  // a later member of the name counts, even a broken one
    }
  }
  return values;
}

std::string writeDefaults(const DefaultsMap& values) {
  // Starts as an object so that an empty map is written as {} and not as null.
  json document = json::object();
  for (const auto& [key, value] : values)
    document[key] = tagged(value);
  // Texts that are not UTF-8 are written with replacement characters rather than refused.
  return document.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace nb_kit
