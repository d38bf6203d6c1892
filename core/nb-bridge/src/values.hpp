// Building the bridge's JSON replies and writing them the one way every reply is written:
// compact, with the members of every object in ascending byte order of their keys.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "nb_base/codec.hpp"
#include "nb_base/json.hpp"
#include "nb_base/secret.hpp"

namespace nb_bridge {

using nb_base::json::Value;

Value text(std::string_view s);
// An object of these members, in the order given (the writer sorts).
Value object_of(std::initializer_list<std::pair<std::string_view, Value>> members);
// {"code": code, "t": "error"}, the outer protocol's error.
Value frame_error(std::string_view code);
// {"code": code, "type": "error"}, an inner request's error.
Value request_error(std::string_view code);

// The compact text with sorted keys, in wiping storage (replies carry passwords).
nb_base::SecretString write_sorted(const Value& value);

// The member's text when it is a string.
std::optional<std::string_view> text_member(const Value& object, std::string_view key);

// The member's text decoded as standard base64 with canonical padding.
std::optional<nb_base::Bytes> base64_member(const Value& object, std::string_view key);

// Byte strings of the passkey messages: URL-safe base64 without padding; on reading, trailing
// "=" are dropped first.
std::string web_b64(nb_base::ByteView bytes);
std::optional<nb_base::Bytes> web_b64_decode(std::string_view text);
// The member's text so decoded.
std::optional<nb_base::Bytes> web_b64_member(const Value& object, std::string_view key);

}  // namespace nb_bridge
