// Passkey requests from the browser: the relying-party rule, queuing sign-ins and
// registrations for the user, and settling them when the application answers.
#include <algorithm>

#include "broker.hpp"
#include "nb_base/unicode.hpp"
#include "nb_base/url.hpp"
#include "nb_base/uuid.hpp"
#include "nb_model/passkey.hpp"
#include "nb_model/url_match.hpp"

namespace nb_bridge {
namespace {

// Counted from the moment a request is queued; past this age resolve_passkey refuses it and the
// purges drop it.
constexpr std::chrono::seconds kWaitingLifetime{180};
// Counted from the answer, not from the queuing, so that a browser still polling has time to
// collect the result.
constexpr std::chrono::seconds kSettledLifetime{60};
constexpr std::size_t kMaxPasskeys = 4;
constexpr std::size_t kMaxCredentials = 64;

// Only A to Z change, whatever the locale: "Example.COM" becomes "example.com", and bytes outside
// ASCII pass through as they are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Value choice_json(const BrowserPasskeyChoice& c) {
  return object_of({{"credentialId", text(c.credential_id)},
                    {"title", text(c.title)},
                    {"userName", text(c.user_name)}});
}

// The algorithm -7 is ES256, the one passkey_create insists on through offers_es256; the two must
// change together.
Value registration_result(const PasskeyRegistration& r) {
  return object_of({{"attestationObject", text(web_b64(r.attestation_object))},
                    {"authenticatorData", text(web_b64(r.authenticator_data))},
                    {"credentialId", text(web_b64(r.credential_id))},
                    {"publicKey", text(web_b64(r.public_key_spki))},
                    {"publicKeyAlgorithm", Value::integer(-7)},
                    {"type", text("passkey_registration")}});
}

Value assertion_result(const PasskeyAssertion& a) {
  return object_of({{"authenticatorData", text(web_b64(a.authenticator_data))},
                    {"credentialId", text(web_b64(a.credential_id))},
                    {"signature", text(web_b64(a.signature))},
                    {"type", text("passkey_assertion")},
                    {"userHandle", text(web_b64(a.user_handle))}});
}

// A missing or non-array member counts as no offer. The kind is tested before the value is read as
// an integer, so a floating -7.0 does not match.
bool offers_es256(const Value* algorithms) {
  if (algorithms == nullptr || !algorithms->is_array()) return false;
  return std::any_of(algorithms->items().begin(), algorithms->items().end(), [](const Value& v) {
    return v.is_number() && v.number_kind() != Value::NumberKind::floating && v.as_i64() == -7;
  });
}

}  // namespace

bool rp_id_allowed(std::string_view origin, std::string_view rp_id) {
  const auto url = nb_base::Url::parse(origin);
  if (!url || !url->host()) return false;
  const std::string host = ascii_lower(url->host()->text);
  const bool local = host == "localhost" || host.ends_with(".localhost");
  // Plain http is accepted just for localhost and names below it.
  if (url->scheme() != "https" && !(url->scheme() == "http" && local)) return false;
  if (!nb_model::validate_rp_id(rp_id)) return false;
  // The added dot makes the match end at a label boundary: "notexample.com" does not pass for
  // "example.com".
  if (host != rp_id && !host.ends_with("." + std::string(rp_id))) return false;
  // An rp_id without a registrable domain is refused, except on a local host, where "localhost"
  // itself has to work.
  return local || nb_model::matching::registrable_domain(rp_id).has_value();
}

// An empty list and nothing mean different things: a missing or null member is a valid empty list,
// while nothing means malformed input. One bad element refuses the whole list.
std::optional<std::vector<nb_base::Bytes>> credential_list(const Value* member) {
  if (member == nullptr || member->is_null()) return std::vector<nb_base::Bytes>{};
  if (!member->is_array() || member->items().size() > kMaxCredentials) return std::nullopt;
  std::vector<nb_base::Bytes> out;
  for (const auto& item : member->items()) {
    if (!item.is_string()) return std::nullopt;
    auto bytes = web_b64_decode(item.text());
    if (!bytes) return std::nullopt;
    out.push_back(std::move(*bytes));
  }
  return out;
}

// Unlike core_error_code, this tells the browser about a missing passkey as "not_found" and about
// refused input as "bad_request".
Value passkey_error_code(const CoreError& error) {
  if (error.is<CoreError::Locked>() || error.is<CoreError::NoAccount>())
    return request_error("locked");
  if (error.is<CoreError::Invalid>()) return request_error("bad_request");
  if (error.is<CoreError::NotFound>()) return request_error("not_found");
  return request_error("internal");
}

Value Broker::handle_passkey(std::string_view type, const std::string& origin,
                             const Value& request) {
  // A missing rpId becomes empty text, which matters just for the types that reach the rule below.
  std::string rp_id =
      ascii_lower(nb_base::first_scalars(text_member(request, "rpId").value_or(""), 253));
  // Polling and cancelling come before the relying-party rule: they find their request by id and
  // origin, so they need no rpId.
  if (type == "passkey_result") return passkey_result(origin, request);
  if (type == "passkey_cancel") return passkey_cancel(origin, request);
  if (!rp_id_allowed(origin, rp_id)) return request_error("origin_mismatch");
  if (type == "passkey_get") return passkey_get(origin, std::move(rp_id), request);
  if (type == "passkey_create") return passkey_create(origin, std::move(rp_id), request);
  if (type == "passkey_query") return passkey_query(std::move(rp_id), request);
  return request_error("unknown_type");
}

CoreResult<std::vector<BrowserPasskeyChoice>> Broker::passkey_choices(
    const std::string& rp_id, const std::vector<nb_base::Bytes>& allowed) {
  auto passkeys = core_->passkeys_for_rp(rp_id, allowed);
  if (!passkeys) return std::unexpected(std::move(passkeys.error()));
  std::vector<BrowserPasskeyChoice> out;
  out.reserve(passkeys->size());
  for (const auto& p : *passkeys) {
    const auto item = core_->get_item(p.item_id);
    // The relying party's id stands in as the title when the item cannot be read, so the passkey
    // can still be picked.
    out.push_back({web_b64(p.credential_id), p.user_name, item ? item->title : rp_id});
  }
  return out;
}

// An empty list excludes nothing, so the core is not asked. Otherwise one stored passkey among the
// listed ones is enough.
bool Broker::has_excluded(const std::string& rp_id, const std::vector<nb_base::Bytes>& excluded) {
  if (excluded.empty()) return false;
  const auto found = core_->passkeys_for_rp(rp_id, excluded);
  return found && !found->empty();
}

Value Broker::passkey_get(const std::string& origin, std::string rp_id, const Value& request) {
  const auto hash = web_b64_member(request, "clientDataHash");
  auto allowed = credential_list(request.find("allowCredentials"));
  // The hash must be exactly 32 bytes, the length of a SHA-256 digest; its presence is tested
  // first, so the size is read from a real value.
  if (!hash || !allowed || hash->size() != 32) return request_error("bad_request");
  // A single wanted credential narrows the list but cannot widen it: with A and B allowed, asking
  // for B leaves just B, and asking for C is "not_found". With an empty list the wanted one
  // becomes the whole list.
  if (const auto wanted = web_b64_member(request, "credentialId")) {
    if (!allowed->empty() && std::find(allowed->begin(), allowed->end(), *wanted) == allowed->end())
      return request_error("not_found");
    *allowed = {*wanted};
  }
  // Read once, so that the choices made below and the flag stored in the request agree. A request
  // flagged as locked gets its choices later, in refresh_locked_requests.
  const bool locked = core_->is_locked();
  std::vector<BrowserPasskeyChoice> choices;
  // While locked the choices are made once the vault is unlocked.
  if (!locked) {
    auto found = passkey_choices(rp_id, *allowed);
    if (!found) return passkey_error_code(found.error());
    if (found->empty()) return request_error("not_found");
    choices = std::move(*found);
  }
  BrowserPasskeyRequest r{nb_base::Uuid::v4().to_string(),
                          false,
                          origin,
                          std::move(rp_id),
                          "",
                          "",
                          std::move(choices),
                          locked};
  // The narrowed list travels with the entry, because refresh_locked_requests needs it to look up
  // the choices after unlocking. The user handle stays empty for a sign-in.
  return queue_passkey({std::move(r), *hash, {}, std::move(*allowed), clock_.monotonic(), {}});
}

Value Broker::passkey_create(const std::string& origin, std::string rp_id, const Value& request) {
  const auto hash = web_b64_member(request, "clientDataHash");
  const auto user_handle = web_b64_member(request, "userHandle");
  auto excluded = credential_list(request.find("excludeCredentials"));
  // The user handle must hold 1 to 64 bytes, and the hash 32, as for a sign-in.
  if (!hash || !user_handle || !excluded || hash->size() != 32 || user_handle->empty() ||
      user_handle->size() > 64) {
    return request_error("bad_request");
  }
  if (!offers_es256(request.find("algorithms"))) return request_error("unsupported");
  const bool locked = core_->is_locked();
  // While locked the exclusion cannot be checked yet; refresh_locked_requests does it with the
  // list stored in the entry.
  if (!locked && has_excluded(rp_id, *excluded)) return request_error("excluded");
  // Both names are text from the page and are cut to 120 and 256 scalars rather than refused; a
  // missing one becomes empty.
  BrowserPasskeyRequest r{
      nb_base::Uuid::v4().to_string(),
      true,
      origin,
      std::move(rp_id),
      std::string(nb_base::first_scalars(text_member(request, "rpName").value_or(""), 120)),
      std::string(nb_base::first_scalars(text_member(request, "userName").value_or(""), 256)),
      {},
      locked};
  return queue_passkey(
      {std::move(r), *hash, *user_handle, std::move(*excluded), clock_.monotonic(), {}});
}

// Answers at once: nothing is queued and the user is not prompted. No match gives an empty "items"
// array here, where passkey_get would answer "not_found".
Value Broker::passkey_query(std::string rp_id, const Value& request) {
  const auto allowed = credential_list(request.find("allowCredentials"));
  if (!allowed) return request_error("bad_request");
  const auto choices = passkey_choices(rp_id, *allowed);
  if (!choices) return passkey_error_code(choices.error());
  Value::Array items;
  for (const auto& c : *choices)
    items.push_back(choice_json(c));
  return object_of({{"items", Value::array(std::move(items))}, {"type", text("passkeys")}});
}

Value Broker::queue_passkey(PendingPasskey entry) {
  ui_->activity();
  // Copied before the entry is moved into the list, since the notice and the reply below still
  // need it after the lock is gone.
  const BrowserPasskeyRequest request = entry.request;
  {
    std::lock_guard lock(passkeys_mutex_);
    // An origin has at most one request in the list: a new one replaces its predecessor, whether
    // that was waiting or settled. A poll for the replaced id then gets "cancelled".
    std::erase_if(passkeys_, [&](const PendingPasskey& p) {
      return older_than(p.created, kWaitingLifetime) || p.request.origin == request.origin;
    });
    // Entries are appended, so the front is the oldest. With four origins in the list, a fifth
    // pushes out the first.
    if (passkeys_.size() >= kMaxPasskeys) passkeys_.erase(passkeys_.begin());
    passkeys_.push_back(std::move(entry));
  }
  // Called after the mutex is released, so the application may call pending_passkeys, which takes
  // it again, while handling the notice.
  ui_->passkey_requested(request);
  return object_of({{"requestId", text(request.id)}, {"type", text("passkey_prompted")}});
}

// The caller must hold passkeys_mutex_. A settled entry is judged by its settling time alone: one
// answered 170 seconds after creation is kept here until 230, well past the waiting lifetime. With
// settled_too false it is kept at any age.
void Broker::purge_passkeys(bool settled_too) {
  std::erase_if(passkeys_, [&](const PendingPasskey& p) {
    if (p.settled) return settled_too && older_than(p.settled->at, kSettledLifetime);
    return older_than(p.created, kWaitingLifetime);
  });
}

Value Broker::passkey_result(std::string_view origin, const Value& request) {
  const auto id = text_member(request, "requestId").value_or("");
  std::lock_guard lock(passkeys_mutex_);
  purge_passkeys(true);
  const auto it = std::find_if(passkeys_.begin(), passkeys_.end(), [&](const PendingPasskey& p) {
    // The origin must match too, so a page cannot collect another origin's result with its request
    // id.
    return p.request.id == id && p.request.origin == origin;
  });
  // Expired, replaced, cancelled and already collected requests all look the same to the browser.
  if (it == passkeys_.end()) return request_error("cancelled");
  if (!it->settled) return object_of({{"type", text("passkey_pending")}});
  // A result is handed out once: it is moved out and its entry erased, so a second poll gets
  // "cancelled".
  Value result = std::move(it->settled->result);
  passkeys_.erase(it);
  return result;
}

Value Broker::passkey_cancel(std::string_view origin, const Value& request) {
  const std::string id(text_member(request, "requestId").value_or(""));
  {
    std::lock_guard lock(passkeys_mutex_);
    std::erase_if(passkeys_, [&](const PendingPasskey& p) {
      return p.request.id == id && p.request.origin == origin;
    });
  }
  // Sent even when nothing was removed, so the application can drop a prompt whose entry has
  // already gone.
  ui_->passkey_settled(id);
  return object_of({{"type", text("passkey_cancelled")}});
}

// ---- Settling, on the application's side ----

void Broker::refresh_locked_requests() {
  // Runs with passkeys_mutex_ held by pending_passkeys, once the core reports that it is unlocked.
  // It makes up for the checks that passkey_get and passkey_create put off while the vault was
  // locked.
  for (auto& p : passkeys_) {
    if (p.settled || !p.request.locked) continue;
    // Cleared before the lookup, whatever its outcome, so a request goes through this step once.
    p.request.locked = false;
    std::optional<Value> error;
    if (p.request.create) {
      if (has_excluded(p.request.rp_id, p.credentials)) error = request_error("excluded");
    } else {
      auto choices = passkey_choices(p.request.rp_id, p.credentials);
      if (!choices)
        error = passkey_error_code(choices.error());
      else if (choices->empty())
        error = request_error("not_found");
      else
        p.request.choices = std::move(*choices);
    }
    if (error) {
      // Settled rather than erased, so the browser's next poll receives the actual reason instead
      // of "cancelled".
      p.settled.emplace(PendingPasskey::Settled{std::move(*error), clock_.monotonic()});
      ui_->passkey_settled(p.request.id);
    }
  }
}

std::vector<BrowserPasskeyRequest> Broker::pending_passkeys() {
  std::lock_guard lock(passkeys_mutex_);
  // Settled entries stay for passkey_result to deliver. Purging comes first so that no lookup is
  // spent on expired requests.
  purge_passkeys(false);
  if (!core_->is_locked()) refresh_locked_requests();
  std::vector<BrowserPasskeyRequest> out;
  for (const auto& p : passkeys_)
    if (!p.settled) out.push_back(p.request);
  return out;
}

Answer<void> Broker::resolve_passkey(std::string_view id, bool accept,
                                     const std::optional<std::string>& credential_id) {
  // A request queued while locked takes two passes: the first has its choices filled in, the
  // second acts on them. Errors returned from here leave the request waiting, so the user can try
  // again until it expires.
  for (;;) {
    std::unique_lock lock(passkeys_mutex_);
    const auto it = std::find_if(passkeys_.begin(), passkeys_.end(), [&](const PendingPasskey& p) {
      return !p.settled && p.request.id == id;
    });
    // Nothing is purged here, so the age is checked directly. An already settled request is
    // skipped by the search and also reported as expired.
    if (it == passkeys_.end() || older_than(it->created, kWaitingLifetime))
      return std::unexpected("This passkey request expired.");
    PendingPasskey& entry = *it;
    // Refers to the entry inside the list, so it may be used only while the lock is held.
    const auto settle = [&](Value result) {
      entry.settled.emplace(PendingPasskey::Settled{std::move(result), clock_.monotonic()});
    };
    // Tested before the lock state, so a request can be declined while the vault is locked.
    if (!accept) {
      settle(request_error("cancelled"));
      return {};
    }
    if (core_->is_locked()) return std::unexpected("Unlock Nimbrale first.");
    if (entry.request.locked) {
      // pending_passkeys takes the same mutex, so it must be free. The entry may move or vanish
      // meanwhile, which is why the next pass searches again.
      lock.unlock();
      const auto waiting = pending_passkeys();
      const bool still = std::any_of(waiting.begin(), waiting.end(),
                                     [&](const BrowserPasskeyRequest& r) { return r.id == id; });
      // The refresh may have settled the request as excluded or not found; the browser gets that
      // reason by polling, and the user has nothing left to answer.
      if (!still) return {};
      continue;
    }
    if (entry.request.create) {
      auto made =
          core_->create_passkey(entry.request.rp_id, entry.user_handle, entry.request.user_name,
                                entry.client_data_hash, std::nullopt);
      if (!made) return std::unexpected(made.error().to_string());
      settle(registration_result(*made));
      return {};
    }
    const auto& choices = entry.request.choices;
    // Without a credential id the first choice is taken; with one, it must be among the choices
    // shown to the user.
    const auto choice = credential_id ? std::find_if(choices.begin(), choices.end(),
                                                     [&](const BrowserPasskeyChoice& c) {
                                                       return c.credential_id == *credential_id;
                                                     })
                                      : choices.begin();
    if (choice == choices.end()) return std::unexpected("Pick one of the passkeys shown.");
    // Choices carry the id as text, while the core wants the raw bytes.
    const auto credential = web_b64_decode(choice->credential_id);
    if (!credential) return std::unexpected("Pick one of the passkeys shown.");
    auto signed_in = core_->get_assertion(*credential, entry.request.rp_id, entry.client_data_hash);
    if (!signed_in) return std::unexpected(signed_in.error().to_string());
    settle(assertion_result(*signed_in));
    return {};
  }
}

}  // namespace nb_bridge
