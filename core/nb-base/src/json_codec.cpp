// The codecs of words, base64url bytes and UUIDs that the record templates call.
#include "json_lexeme.hpp"

namespace nb_base::json {

namespace detail {

// Turns string values into the forms the records hold: an index into a list of words, decoded
// bytes or a UUID. Each function first tests the type of the value, then its contents, and reports
// a failure with the position of the value or key at fault. Outputs count only on success: here
// index is already set when a non-null member value is refused.
Status read_word(const Value& v, std::span<const std::string_view> words, std::size_t& index,
                 WordForms forms) {
  auto lookup = [&](std::string_view word, Position at) -> Status {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == word) {
        index = i;
        return {};
      }
    }
    return std::unexpected(unknown_variant(word, words, at, forms.one_of));
  };
  if (v.is_string()) return lookup(v.text(), v.position());
  if (v.is_object() && forms.object_form) {
    // The form {"word": null} of a variant without data.
    if (v.members().size() != 1) {
      return std::unexpected(
          invalid_length(v.members().size(), "map with a single key", v.position()));
    }
    const auto& m = v.members().front();
    // The error of an unknown word points at the key, not at the object around it.
    if (auto r = lookup(m.key, m.key_position); !r) return r;
    if (!m.value.is_null()) return std::unexpected(invalid_type(m.value, "unit variant"));
    return {};
  }
  return std::unexpected(invalid_type(v, "variant identifier"));
}

// The caller passes one target and leaves the other null; secret is written through whenever plain
// is null. With a secret target, a type error names only the kind of value and leaves out its
// contents.
Status read_base64url(const Value& v, Bytes* plain, SecretBytes* secret) {
  if (!v.is_string()) {
    return std::unexpected(invalid_type(v, "a base64url string", secret != nullptr));
  }
  if (plain) {
    auto r = base64url_decode<Bytes>(v.text());
    if (!r) return std::unexpected(error_at(r.error().message, v.position()));
    *plain = std::move(*r);
  } else {
    auto r = base64url_decode<SecretBytes>(v.text());
    if (!r) return std::unexpected(error_at(r.error().message, v.position()));
    *secret = std::move(*r);
  }
  return {};
}

Status read_uuid(const Value& v, Uuid& out) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a UUID string"));
  auto r = Uuid::parse(v.text());
  if (!r)
    return std::unexpected(error_at("UUID parsing failed: " + r.error().message, v.position()));
  out = *r;
  return {};
}

}  // namespace detail

}  // namespace nb_base::json
