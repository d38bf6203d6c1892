// The inner requests that read the vault directly (hello, query, fill, totp), their dispatch and
// the origin rule every answer is limited by.
#include <algorithm>

#include "broker.hpp"
#include "nb_base/unicode.hpp"
#include "nb_base/url.hpp"
#include "nb_ffi/functions.hpp"
#include "nb_model/item.hpp"

namespace nb_bridge {

std::optional<std::string> normalize_origin(std::string_view input) {
  const auto url = nb_base::Url::parse(input);
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) return std::nullopt;
  if (!url->host() || url->host()->text.empty()) return std::nullopt;
  if (!url->username().empty() || !url->password().empty()) return std::nullopt;
  std::string origin(url->scheme());
  origin += "://";
  origin += url->host()->text;
  if (const auto port = url->port()) origin += ":" + std::to_string(*port);
  return origin;
}

Value core_error_code(const CoreError& error) {
  if (error.is<CoreError::Locked>() || error.is<CoreError::NoAccount>())
    return request_error("locked");
  // The same code that item_for_origin gives for an item outside the origin's, so the browser
  // cannot tell a missing item from one that belongs elsewhere.
  if (error.is<CoreError::NotFound>()) return request_error("origin_mismatch");
  return request_error("internal");
}

Value Broker::handle_request(const Value& request) {
  const auto type = text_member(request, "type");
  if (!type) return request_error("bad_request");
  // Answered before the origin is looked at, so "hello" works without one.
  if (*type == "hello")
    return object_of(
        {{"paired", Value::boolean(true)}, {"type", text("hello")}, {"version", text("1.0.0")}});
  const auto origin_text = text_member(request, "origin");
  const auto origin = origin_text ? normalize_origin(*origin_text) : std::nullopt;
  // From here on the handlers get the normalized origin, not the text that was sent.
  if (!origin) return request_error("bad_request");
  if (*type == "query") return query(*origin);
  if (*type == "fill") return fill(*origin, request);
  if (*type == "totp") return totp(*origin, request);
  if (*type == "save") {
    const std::string username(text_member(request, "username").value_or(""));
    const auto password = text_member(request, "password");
    // An empty user name is allowed, an empty password is not. Lengths count scalars rather than
    // bytes and are refused when over the limit, not cut.
    if (!password || password->empty() || nb_base::scalar_count(username) > 512 ||
        nb_base::scalar_count(*password) > 4096) {
      return request_error("bad_request");
    }
    return handle_save(*origin, username, SecretString(*password));
  }
  if (*type == "save_sign_in") {
    auto sign_in = nb_model::normal_sign_in(text_member(request, "provider").value_or(""),
                                            text_member(request, "account").value_or(""));
    // The provider must consist of ASCII letters, digits and hyphens; one space or dot refuses the
    // request. The account is not held to this.
    const bool usable =
        sign_in && std::all_of(sign_in->provider.begin(), sign_in->provider.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-';
        });
    if (!usable) return request_error("bad_request");
    return handle_save_sign_in(*origin, std::move(*sign_in));
  }
  // Forwards the whole family by prefix; handle_passkey sorts out the exact type and refuses those
  // it does not know.
  if (type->starts_with("passkey_")) return handle_passkey(*type, *origin, request);
  return request_error("unknown_type");
}

// get_item looks up by id alone and knows nothing of the origin, so membership in the origin's own
// items is established first. fill and totp both get their item through here, by way of
// requested_item.
std::expected<ItemDto, Value> Broker::item_for_origin(std::string_view origin,
                                                      std::string_view id) {
  const auto items = core_->items_for_url(origin);
  if (!items) return std::unexpected(core_error_code(items.error()));
  const bool matches =
      std::any_of(items->begin(), items->end(), [&](const ItemSummary& s) { return s.id == id; });
  if (!matches) return std::unexpected(request_error("origin_mismatch"));
  auto item = core_->get_item(id);
  if (!item) return std::unexpected(core_error_code(item.error()));
  return std::move(*item);
}

// Lists what the browser needs to offer a login: the reply says whether there is a one-time code,
// but carries neither the code nor the password.
Value Broker::query(std::string_view origin) {
  const auto items = core_->items_for_url(origin);
  if (!items) return core_error_code(items.error());
  Value::Array list;
  list.reserve(items->size());
  for (const auto& s : *items) {
    Value entry = object_of({{"id", text(s.id)},
                             {"title", text(s.title)},
                             {"totp", Value::boolean(s.has_totp)},
                             {"username", text(s.username.value_or(""))}});
    // "signInWith" is left out entirely for items without it; within it, an unknown account is
    // null rather than empty text.
    if (s.sign_in_with) {
      const auto& w = *s.sign_in_with;
      entry.set("signInWith",
                object_of({{"account", w.account ? text(*w.account) : Value()},
                           {"provider", text(w.provider)},
                           {"providerName", text(nb_model::provider_name(w.provider))}}));
    }
    list.push_back(std::move(entry));
  }
  return object_of({{"items", Value::array(std::move(list))}, {"type", text("identities")}});
}

// The item a fill or a one-time code asks for: "itemId" must be non-empty text; the request
// then counts as use, and the item must be among the origin's.
std::expected<ItemDto, Value> Broker::requested_item(std::string_view origin,
                                                     const Value& request) {
  const auto id = text_member(request, "itemId");
  if (!id || id->empty()) return std::unexpected(request_error("bad_request"));
  // Counted as use even if the item then turns out not to belong to the origin, but not for a
  // malformed id.
  ui_->activity();
  return item_for_origin(origin, *id);
}

Value Broker::fill(std::string_view origin, const Value& request) {
  auto item = requested_item(origin, request);
  if (!item) return std::move(item.error());
  // An item without a password or user name still fills, with empty text in that place.
  return object_of({{"password", text(item->password ? item->password->view() : "")},
                    {"type", text("credential")},
                    {"username", text(item->username.value_or(""))}});
}

Value Broker::totp(std::string_view origin, const Value& request) {
  auto item = requested_item(origin, request);
  if (!item) return std::move(item.error());
  // An item without a one-time secret and a secret that yields no code both answer "bad_request".
  // The code is computed for the bridge clock's current time.
  if (!item->totp) return request_error("bad_request");
  const auto code = nb_ffi::totp_code(item->totp->view(), clock_.unix_seconds());
  if (!code) return request_error("bad_request");
  return object_of({{"code", text(code->code.view())},
                    {"secondsRemaining", Value::unsigned_integer(code->seconds_remaining)},
                    {"type", text("totp")}});
}

}  // namespace nb_bridge
