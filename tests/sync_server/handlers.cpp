// One handler per endpoint of the /v1/ API, and the dispatcher that verifies signed requests.
#include <chrono>
#include <ctime>
#include <stdexcept>

#include "nb_base/hash.hpp"
#include "nb_base/random.hpp"
#include "server_impl.hpp"

namespace nb_test {

using httplib::Request;
using httplib::Response;
using Impl = SyncServer::Impl;
namespace opaque = nb_sync::opaque;

// --- shared helpers ---

std::string random_token(std::size_t size) {
  // The size counts random bytes; the encoded text is about a third longer.
  Bytes bytes(size);
  nb_base::random_bytes(bytes);
  return nb_base::base64url_encode(bytes);
}

// Formats in UTC, so the "Z" is right whatever the local time zone: 0 gives 1970-01-01T00:00:00Z.
std::string rfc3339(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// A value that is no string makes get() throw a json exception, which dispatch() also answers with
// 400.
Uuid uuid_of(const json& value) {
  auto parsed = Uuid::parse(value.get<std::string>());
  if (!parsed) throw ApiFailure{400, "bad_request", "not a UUID"};
  return *parsed;
}

Bytes bytes_of(const json& value) {
  auto decoded = nb_base::base64url_decode(value.get<std::string>());
  if (!decoded) throw ApiFailure{400, "bad_request", "not base64url: " + decoded.error().message};
  return *decoded;
}

json body_of(const Request& req) {
  // With exceptions turned off, a syntax error gives a discarded value, so bad JSON and JSON of
  // another kind share one answer.
  auto body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    throw ApiFailure{400, "bad_request", "the body is no JSON object"};
  }
  return body;
}

// Gives the same fields that device_from() reads.
json Device::enroll() const {
  return {{"device_id", id.to_string()},
          {"name", name},
          {"platform", platform},
          {"p256_pk", nb_base::base64url_encode(p256_pk)}};
}

// The reference points into the accounts map and is good until that account is erased.
Account& Impl::account_of(const Caller& caller) {
  auto it = accounts.find(caller.account);
  if (it == accounts.end()) throw ApiFailure{401, "unauthorized", "the account is gone"};
  return it->second;
}

Vault& Impl::vault_of(const Caller& caller, const std::string& id_text) {
  auto id = Uuid::parse(id_text);
  if (!id) throw ApiFailure{404, "not_found", "no such vault"};
  auto it = vaults.find(*id);
  // Another account's vault gets the same answer as a missing one, so a caller cannot tell that
  // the id exists.
  if (it == vaults.end() || it->second.account != caller.account) {
    throw ApiFailure{404, "not_found", "no such vault"};
  }
  return it->second;
}

namespace {

void reply(Response& res, const json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}
void reply_empty(Response& res) {
  res.status = 204;
}

// Throws on a missing or malformed field. Approval is left at its default for the caller to
// decide; join_start() calls this just for the checks.
Device device_from(const json& enroll, const Uuid& account, std::int64_t now) {
  Device d;
  d.id = uuid_of(enroll.at("device_id"));
  d.account = account;
  d.name = enroll.at("name").get<std::string>();
  d.platform = enroll.at("platform").get<std::string>();
  d.p256_pk = bytes_of(enroll.at("p256_pk"));
  d.created_at = rfc3339(now);
  return d;
}

// The setup token always; invitations unless the server is closed; any token when it is open.
bool accepts_setup_token(Impl& impl, const std::string& token) {
  // With no registration mode set, the comparison with "open" is false, and the setup token alone
  // is accepted.
  if (token == impl.setup_token || impl.registration == "open") return true;
  if (!impl.registration) return false;
  for (const auto& [id, invite] : impl.invites) {
    // An invitation is dead from the very second of expires_at.
    if (invite.code == token && invite.expires_at > impl.now()) return true;
  }
  return false;
}

// An expired rendezvous is deleted.
Rendezvous& rendezvous_of(Impl& impl, const Request& req) {
  auto it = impl.rendezvous.find(req.matches[1].str());
  // Expiry is noticed on access: the entry is dropped here and then reported as if it had never
  // existed.
  if (it != impl.rendezvous.end() && it->second.expires_at <= impl.now()) {
    impl.rendezvous.erase(it);
    it = impl.rendezvous.end();
  }
  if (it == impl.rendezvous.end()) throw ApiFailure{404, "not_found", "no such rendezvous"};
  return it->second;
}

// --- unsigned endpoints ---

void server_info(Impl& impl, const Request&, Response& res) {
  reply(res, {{"version", "test"},
              {"api", 1},
              {"single_tenant", !impl.registration},
              {"setup_open", impl.accounts.empty()},
              {"min_client", "1.0.0"},
              {"registration", impl.registration ? json(*impl.registration) : json()}});
}

// Finds the account by id, else by email, else takes the sole account there is. With none or
// several accounts and no parameter the request is refused.
void prelogin(Impl& impl, const Request& req, Response& res) {
  const Account* found = nullptr;
  if (req.has_param("account_id")) {
    auto id = Uuid::parse(req.get_param_value("account_id"));
    if (!id) throw ApiFailure{400, "bad_request", "account_id is no UUID"};
    if (auto it = impl.accounts.find(*id); it != impl.accounts.end()) found = &it->second;
  } else if (req.has_param("email")) {
    for (const auto& [id, account] : impl.accounts) {
      // The loop does not stop at a match, so if two accounts share an email the last one visited
      // is returned.
      if (account.email == req.get_param_value("email")) found = &account;
    }
  } else if (impl.accounts.size() == 1) {
    found = &impl.accounts.begin()->second;
  } else {
    throw ApiFailure{400, "bad_request", "which account?"};
  }
  if (!found) throw ApiFailure{404, "not_found", "no such account"};
  reply(res, {{"account_id", found->id.to_string()}, {"kdf", found->kdf}});
}

// First half of registration. Nothing is stored, which is why setup_finish() checks the token and
// the account id again.
void setup_start(Impl& impl, const Request& req, Response& res) {
  auto body = body_of(req);
  if (!accepts_setup_token(impl, body.at("setup_token").get<std::string>())) {
    throw ApiFailure{403, "bad_setup_token", "setup token not accepted"};
  }
  auto account_id = uuid_of(body.at("account_id"));
  if (impl.accounts.contains(account_id)) throw ApiFailure{409, "account_exists", "taken"};
  // The account id's text is the credential identifier; login_start() must pass the same text or
  // the login cannot match the record.
  auto response = opaque::create_registration_response(impl.opaque_keys,
                                                       bytes_of(body.at("registration_request")),
                                                       nb_base::as_bytes(account_id.to_string()));
  if (!response) throw ApiFailure{400, "bad_request", response.error().to_string()};
  reply(res, {{"registration_response", nb_base::base64url_encode(*response)}});
}

void setup_finish(Impl& impl, const Request& req, Response& res) {
  auto body = body_of(req);
  auto token = body.at("setup_token").get<std::string>();
  if (!accepts_setup_token(impl, token)) {
    throw ApiFailure{403, "bad_setup_token", "setup token not accepted"};
  }
  Account account;
  account.id = uuid_of(body.at("account_id"));
  if (impl.accounts.contains(account.id)) throw ApiFailure{409, "account_exists", "taken"};
  auto upload = bytes_of(body.at("opaque_registration_upload"));
  // Checked before the copy, which has no bound of its own and fills the record from its start.
  if (upload.size() != opaque::kRegistrationUploadSize) {
    throw ApiFailure{400, "bad_request", "registration upload must be 192 bytes"};
  }
  std::copy(upload.begin(), upload.end(), account.record.begin());
  account.email = body.at("email");
  account.kdf = body.at("kdf");
  account.enc_pk = body.at("enc_pk");
  account.sig_pk = body.at("sig_pk");
  account.wrapped_keyset = body.at("wrapped_keyset");
  // Has to be read before the account is inserted below, or the map would never be empty.
  account.is_admin = impl.accounts.empty();  // the first account administers the server
  Device device = device_from(body.at("device"), account.id, impl.now());
  // The device that creates the account needs no approval from another one.
  device.approved = true;
  // An invitation is used up once registration succeeds; a failure above leaves it usable. The
  // setup token is not in this map and can be used again.
  std::erase_if(impl.invites, [&](const auto& i) { return i.second.code == token; });
  impl.devices[device.id] = device;
  impl.accounts[account.id] = std::move(account);
  reply_empty(res);
}

// Keeps the server's half of the exchange under a random login_id for login_finish(). The offered
// device is stored as raw JSON and not examined until then.
void login_start(Impl& impl, const Request& req, Response& res) {
  auto body = body_of(req);
  auto account_id = uuid_of(body.at("account_id"));
  auto it = impl.accounts.find(account_id);
  if (it == impl.accounts.end()) throw ApiFailure{404, "not_found", "no such account"};
  auto state =
      opaque::generate_ke2(impl.opaque_keys, it->second.record,
                           nb_base::as_bytes(account_id.to_string()), bytes_of(body.at("ke1")));
  if (!state) throw ApiFailure{400, "bad_request", state.error().to_string()};
  // Encoded now, because the state is moved into the pending login below.
  auto ke2 = nb_base::base64url_encode(state->ke2);
  auto login_id = random_token(16);
  impl.logins[login_id] = {account_id, body.at("device"),
                           std::make_shared<opaque::ServerLogin>(std::move(*state))};
  reply(res, {{"login_id", login_id}, {"ke2", ke2}, {"kdf", it->second.kdf}});
}

// A ticket enrols a new device as approved; one bound to a key digest only that key.
bool redeem_ticket(Impl& impl, const Account& account, const Device& device,
                   const std::string& text) {
  // The map is keyed by ticket id while the client presents the text, hence the search.
  for (auto it = impl.tickets.begin(); it != impl.tickets.end(); ++it) {
    const Ticket& t = it->second;
    if (t.text != text || t.account != account.id) continue;
    if (t.expires_at <= impl.now()) return false;
    // An unbound ticket skips this. A bound one works only if the SHA-256 of the device's public
    // key equals the stored digest; on a mismatch the ticket is kept.
    if (t.device_key_sha256) {
      auto digest = nb_base::sha256(device.p256_pk);
      if (!std::equal(digest.begin(), digest.end(), t.device_key_sha256->begin(),
                      t.device_key_sha256->end())) {
        return false;
      }
    }
    // A ticket works once. The iterator is invalid after this, so the function returns at once.
    impl.tickets.erase(it);
    return true;
  }
  return false;
}

// Checks in a fixed order: password proof, one-time code, the device's standing, then ticket or
// approval. A session is created only when every step has passed.
void login_finish(Impl& impl, const Request& req, Response& res) {
  auto body = body_of(req);
  // Taken out of the map before the proof is checked, so a login_id allows one attempt, whatever
  // its result.
  auto node = impl.logins.extract(body.at("login_id").get<std::string>());
  if (node.empty()) throw ApiFailure{401, "bad_credentials", "unknown login"};
  PendingLogin pending = std::move(node.mapped());
  if (!std::move(*pending.state).finish(bytes_of(body.at("ke3")))) {
    throw ApiFailure{401, "bad_credentials", "wrong password"};
  }
  const Account& account = impl.accounts.at(pending.account);
  // The code is compared with a fixed value held by the account; nothing is computed from the
  // time.
  if (account.totp && (!body.contains("totp") || body["totp"] != *account.totp)) {
    throw ApiFailure{401, "totp_required", "a valid one-time code is required"};
  }
  Device offered = device_from(pending.device, account.id, impl.now());
  auto known = impl.devices.find(offered.id);
  if (known != impl.devices.end()) {
    if (known->second.account != account.id) {
      throw ApiFailure{403, "device_conflict", "device belongs to another account"};
    }
    if (!known->second.revoked_at.is_null()) {
      throw ApiFailure{403, "device_revoked", "this device was removed"};
    }
  } else {
    // An unknown device is recorded even if it ends up unapproved, so that it appears in devices()
    // and can be approved from there.
    known = impl.devices.emplace(offered.id, offered).first;
  }
  Device& device = known->second;
  // A device that is already approved does not use up a ticket it sends along.
  if (!device.approved && body.contains("ticket")) {
    if (!redeem_ticket(impl, account, device, body["ticket"].get<std::string>())) {
      throw ApiFailure{403, "invalid_ticket", "ticket expired, used or for another key"};
    }
    device.approved = true;
  }
  if (!device.approved) {
    // No session is given. After approval the client starts again at login_start(), since its
    // login_id is gone.
    reply(res, {{"status", "pending_approval"}});
    return;
  }
  auto token = random_token(32);
  impl.sessions[token] = {account.id, device.id};
  reply(res, {{"status", "ok"}, {"session", token}, {"expires_at", rfc3339(impl.now() + 86400)}});
}

// Opens a rendezvous for a device that has no session yet. The id lets a signed-in device answer
// it; the separate read token is needed to poll for the result. It lasts 600 seconds.
void join_start(Impl& impl, const Request& req, Response& res) {
  auto body = body_of(req);
  device_from(body.at("device"), Uuid{}, 0);  // must be a readable DeviceEnroll
  Rendezvous r;
  r.id = random_token(16);
  r.read_token = random_token(32);
  r.device = body.at("device");
  r.expires_at = impl.now() + 600;
  impl.rendezvous[r.id] = r;
  reply(res, {{"rendezvous_id", r.id}, {"read_token", r.read_token}, {"expires_at", r.expires_at}});
}

void join_poll(Impl& impl, const Request& req, Response& res) {
  auto& r = rendezvous_of(impl, req);
  // Knowing the id is not enough to read the state or the bundle.
  if (req.get_header_value("nb-join-token") != r.read_token) {
    throw ApiFailure{403, "forbidden", "wrong read token"};
  }
  // The fields are copied out first, because the rendezvous may be erased before the reply is
  // written.
  json out = {{"state", r.state}};
  if (!r.sender_pub.is_null()) out["sender_pub"] = r.sender_pub;
  if (!r.bundle.is_null()) out["bundle"] = r.bundle;
  out["expires_at"] = r.expires_at;
  // The bundle is handed out once; then the rendezvous is gone.
  if (r.state == "sealed") impl.rendezvous.erase(r.id);
  // After an erase r refers to nothing, so only out may be used here.
  reply(res, out);
}

// --- signed endpoints ---

void logout(Impl& impl, const Caller&, const Request& req, Response& res) {
  impl.sessions.erase(req.get_header_value("nb-session"));
  reply_empty(res);
}

// Second step of a join: "waiting" becomes "hello", then join_bundle() makes it "sealed". Each
// step accepts just the state before it, so neither can be repeated.
void join_hello(Impl& impl, const Caller&, const Request& req, Response& res) {
  auto& r = rendezvous_of(impl, req);
  if (r.state != "waiting") throw ApiFailure{409, "conflict", "rendezvous already answered"};
  auto body = body_of(req);
  // Decoded for the length check alone; the text is stored as it came. A bad key throws before
  // anything changes, so the join can be tried again.
  if (bytes_of(body.at("sender_pub")).size() != 32) {
    throw ApiFailure{400, "bad_request", "sender_pub must be 32 bytes"};
  }
  r.sender_pub = body.at("sender_pub");
  r.state = "hello";
  reply(res, {{"device", r.device}, {"expires_at", r.expires_at}});
}

void join_bundle(Impl& impl, const Caller&, const Request& req, Response& res) {
  auto& r = rendezvous_of(impl, req);
  if (r.state != "hello") throw ApiFailure{409, "conflict", "no hello yet, or sealed already"};
  // A missing bundle throws here, before the state moves on.
  r.bundle = body_of(req).at("bundle");
  r.state = "sealed";
  reply_empty(res);
}

// The ticket lets a new device log in as approved within 600 seconds. With device_key_sha256 it is
// tied to one key; redeem_ticket() does the comparison.
void create_ticket(Impl& impl, const Caller& caller, const Request& req, Response& res) {
  auto body = body_of(req);
  Ticket t{Uuid::v4(), caller.account, random_token(32), impl.now() + 600, std::nullopt};
  if (body.contains("device_key_sha256")) {
    t.device_key_sha256 = bytes_of(body["device_key_sha256"]);
    if (t.device_key_sha256->size() != 32) {
      throw ApiFailure{400, "bad_request", "device_key_sha256 must be 32 bytes"};
    }
  }
  impl.tickets[t.id] = t;
  reply(res, {{"ticket_id", t.id.to_string()}, {"ticket", t.text}, {"expires_at", t.expires_at}});
}

void revoke_ticket(Impl& impl, const Caller& caller, const Request& req, Response& res) {
  auto id = Uuid::parse(req.matches[1].str());
  // An id that cannot be parsed is treated like an unknown one.
  auto it = id ? impl.tickets.find(*id) : impl.tickets.end();
  if (it == impl.tickets.end() || it->second.account != caller.account) {
    throw ApiFailure{404, "not_found", "no such ticket"};
  }
  impl.tickets.erase(it);
  reply_empty(res);
}

void delete_account(Impl& impl, const Caller& caller, const Request&, Response& res) {
  auto id = caller.account;
  impl.accounts.erase(id);
  // Nothing cascades: devices, sessions, tickets and vaults each carry the account id and are
  // swept one by one. The caller's own session goes too.
  std::erase_if(impl.devices, [&](const auto& d) { return d.second.account == id; });
  std::erase_if(impl.sessions, [&](const auto& s) { return s.second.account == id; });
  std::erase_if(impl.tickets, [&](const auto& t) { return t.second.account == id; });
  std::erase_if(impl.vaults, [&](const auto& v) { return v.second.account == id; });
  reply_empty(res);
}

void set_email(Impl& impl, const Caller& caller, const Request& req, Response& res) {
  // A null or other non-string value throws, so an email cannot be cleared this way.
  impl.account_of(caller).email = body_of(req).at("email").get<std::string>();
  reply_empty(res);
}

void create_invite(Impl& impl, const Caller& caller, const Request& req, Response& res) {
  if (!impl.account_of(caller).is_admin) throw ApiFailure{403, "forbidden", "admins only"};
  auto body = body_of(req);
  // Widened to 64 bits before the multiplication by 86400, so a large number of days does not
  // overflow. The default of 7 gives 604800 seconds.
  std::int64_t days = body.contains("days") ? body["days"].get<std::uint32_t>() : 7;
  // The email is stored for information; accepts_setup_token() looks at code and expiry only.
  Invite invite{Uuid::v4(), random_token(16), body.contains("email") ? body["email"] : json(),
                impl.now() + days * 86400};
  impl.invites[invite.id] = invite;
  reply(res, {{"invite_id", invite.id.to_string()},
              {"code", invite.code},
              {"expires_at", invite.expires_at}});
}

void account(Impl& impl, const Caller& caller, const Request&, Response& res) {
  // Returns the key material as setup_finish() stored it; the password record is left out.
  const auto& a = impl.account_of(caller);
  reply(res, {{"account_id", a.id.to_string()},
              {"kdf", a.kdf},
              {"enc_pk", a.enc_pk},
              {"sig_pk", a.sig_pk},
              {"wrapped_keyset", a.wrapped_keyset},
              {"email", a.email},
              {"is_admin", a.is_admin}});
}

// Lists unapproved and revoked devices as well, marked as such; "current" is the device whose
// session made the request.
void devices(Impl& impl, const Caller& caller, const Request&, Response& res) {
  json list = json::array();
  for (const auto& [id, d] : impl.devices) {
    if (d.account != caller.account) continue;
    json entry = d.enroll();
    entry["approved"] = d.approved;
    entry["revoked_at"] = d.revoked_at;
    entry["created_at"] = d.created_at;
    entry["current"] = id == caller.device;
    list.push_back(entry);
  }
  reply(res, list);
}

// Finds the device named in the path for approve_device() and revoke_device(). A foreign, unknown
// or unreadable id gives the same 404.
Device& device_of(Impl& impl, const Caller& caller, const Request& req) {
  auto id = Uuid::parse(req.matches[1].str());
  auto it = id ? impl.devices.find(*id) : impl.devices.end();
  if (it == impl.devices.end() || it->second.account != caller.account) {
    throw ApiFailure{404, "not_found", "no such device"};
  }
  return it->second;
}

void approve_device(Impl& impl, const Caller& caller, const Request& req, Response& res) {
  // Sets the flag and no more: the device still has to log in to get a session.
  device_of(impl, caller, req).approved = true;
  reply_empty(res);
}

void revoke_device(Impl& impl, const Caller& caller, const Request& req, Response& res) {
  auto& device = device_of(impl, caller, req);
  // Its sessions stay known, so that its next request hears 403 "device_revoked".
  device.revoked_at = rfc3339(impl.now());
  reply_empty(res);
}

// A summary without items or manifest, which have endpoints of their own.
json vault_json(const Vault& v) {
  return {{"vault_id", v.id.to_string()},
          {"head_revision", v.head_revision},
          {"sealed_key", v.sealed_key},
          {"meta", v.meta}};
}

void vaults(Impl& impl, const Caller& caller, const Request&, Response& res) {
  json list = json::array();
  for (const auto& [id, v] : impl.vaults) {
    if (v.account == caller.account) list.push_back(vault_json(v));
  }
  reply(res, list);
}

void create_vault(Impl& impl, const Caller& caller, const Request& req, Response& res) {
  auto body = body_of(req);
  Vault v;
  v.id = uuid_of(body.at("vault_id"));
  // The client chooses the id, and it must be unused across all accounts, not just the caller's.
  if (impl.vaults.contains(v.id)) throw ApiFailure{409, "conflict", "vault exists"};
  v.account = caller.account;
  v.sealed_key = body.at("sealed_key");
  v.meta = body.at("meta");
  impl.vaults[v.id] = std::move(v);
  res.status = 201;
}

std::uint64_t number_param(const Request& req, const char* name, std::uint64_t fallback) {
  if (!req.has_param(name)) return fallback;
  try {
    std::size_t used = 0;
    auto text = req.get_param_value(name);
    auto value = std::stoull(text, &used);
    // stoull stops at the first character that is no digit: "12x" gives 12 with used at 2 of 3,
    // and is refused. Empty text makes stoull itself throw.
    if (used != text.size()) throw std::invalid_argument(name);
    return value;
  } catch (const std::exception&) {
    throw ApiFailure{400, "bad_request", std::string(name) + " is no number"};
  }
}

// Returns one page of records with a revision above since, in rising order. The client asks again
// from the last revision it got while "more" is true. The hostile settings bend this on purpose,
// so that a client can be tested against a misbehaving server.
void changes(Impl& impl, const Caller& caller, const Request& req, Response& res) {
  auto& v = impl.vault_of(caller, req.matches[1].str());
  Hostile& hostile = v.hostile;
  auto since = number_param(req, "since", 0);
  auto limit = std::min<std::uint64_t>(number_param(req, "limit", 500), impl.page_size);
  // Each request reveals one more revision: with changes_until at 3, the next call shows records
  // up to 4.
  if (hostile.drip && hostile.changes_until) ++*hostile.changes_until;
  auto until = hostile.changes_until.value_or(UINT64_MAX);
  // v.items holds the newest record of each item. One written at revisions 3 and 7 appears once,
  // as 7, and with until at 5 it does not appear at all.
  auto newer_than_since = [&] {
    std::vector<const json*> newer;
    for (const auto& [id, record] : v.items) {
      auto revision = record.at("revision").get<std::uint64_t>();
      if (revision > since && revision <= until && !hostile.withheld.contains(id)) {
        newer.push_back(&record);
      }
    }
    return newer;
  };
  auto newer = newer_than_since();
  // Counts requests, not records: each one takes one off and reports "more" whatever is left.
  const bool endless = hostile.endless > 0;
  if (endless) --hostile.endless;
  // With nothing new to send, the latest record is issued again under a fresh revision, so the
  // client still sees progress and keeps asking.
  if (endless && newer.empty() && !v.records.empty()) {
    json again = v.records.back();
    again["revision"] = ++v.head_revision;
    v.items[uuid_of(again.at("item_id"))] = again;
    v.records.push_back(std::move(again));
    newer = newer_than_since();
  }
  // Must come before the page is cut. With revisions 9, 4, 6 and a limit of 2 the page is 4, 6,
  // and asking again since 6 brings 9; unsorted, 4 or 6 could be skipped for good.
  std::sort(newer.begin(), newer.end(), [](const json* a, const json* b) {
    return a->at("revision").get<std::uint64_t>() < b->at("revision").get<std::uint64_t>();
  });
  json items = json::array();
  for (std::size_t i = 0; i < newer.size() && i < limit; ++i)
    items.push_back(*newer[i]);
  // Done after the cut, so the page has the right records in the wrong order.
  if (hostile.reverse_changes) std::reverse(items.begin(), items.end());
  // Without an override the head is capped at until, so it does not give away the revisions held
  // back.
  auto head = hostile.head_revision.value_or(std::min(v.head_revision, until));
  reply(res,
        {{"items", items}, {"head_revision", head}, {"more", endless || newer.size() > limit}});
}

// Serves both PUT and DELETE. The client names the revision it built on, and the write goes
// through only if that is still the current one.
void send_item(Impl& impl, const Caller& caller, const Request& req, Response& res) {
  auto& v = impl.vault_of(caller, req.matches[1].str());
  auto item_id = Uuid::parse(req.matches[2].str());
  if (!item_id) throw ApiFailure{404, "not_found", "no such item"};
  auto tag = req.get_header_value("if-match");
  // The tag is a quoted revision such as "7", at least 3 characters with its quotes. A missing
  // header is empty and ends here too.
  if (tag.size() < 3 || tag.front() != '"' || tag.back() != '"') {
    throw ApiFailure{428, "precondition_required", "if-match is required"};
  }
  std::uint64_t base = 0;
  try {
    base = std::stoull(tag.substr(1, tag.size() - 2));
  } catch (const std::exception&) {
    throw ApiFailure{400, "bad_request", "if-match is no revision"};
  }
  auto it = v.items.find(*item_id);
  // An item never written counts as revision 0, so creating one takes the tag "0".
  std::uint64_t current = it == v.items.end() ? 0 : it->second.at("revision").get<std::uint64_t>();
  if (base != current) throw ApiFailure{412, "revision_conflict", "stale base revision"};
  auto body = body_of(req);
  // A deletion is a record like any other, with the flag set, so it gets a revision and reaches
  // other clients through changes().
  json record = {
      {"item_id", item_id->to_string()},   {"revision", ++v.head_revision},
      {"deleted", req.method == "DELETE"}, {"wrapped_item_key", body.at("wrapped_item_key")},
      {"payload", body.at("payload")},     {"updated_by", caller.device.to_string()},
      {"updated_at", rfc3339(impl.now())}};
  // items keeps the newest version of each item, records the full sequence of writes.
  v.items[*item_id] = record;
  v.records.push_back(record);
  reply(res, record);
}

void manifest(Impl& impl, const Caller& caller, const Request& req, Response& res) {
  auto& v = impl.vault_of(caller, req.matches[1].str());
  // A planted manifest wins over the stored one and over hiding.
  if (v.hostile.manifest) {
    reply(res, json_of(*v.hostile.manifest));
    return;
  }
  if (v.manifest.is_null() || v.hostile.hide_manifest) {
    throw ApiFailure{404, "not_found", "no manifest yet"};
  }
  reply(res, v.manifest);
}

void put_manifest(Impl& impl, const Caller& caller, const Request& req, Response& res) {
  auto& v = impl.vault_of(caller, req.matches[1].str());
  auto body = body_of(req);
  auto version = body.at("version").get<std::uint64_t>();
  // Called for the check alone: text that is not base64url is refused. The signature is not
  // verified here.
  bytes_of(body.at("body"));
  bytes_of(body.at("signature"));
  std::uint64_t current = v.manifest.is_null() ? 0 : v.manifest.at("version").get<std::uint64_t>();
  // Versions must rise but may skip: after 3, 5 is accepted and 3 is not. The first must be at
  // least 1.
  if (version <= current)
    throw ApiFailure{409, "version_conflict", "manifest version is not newer"};
  v.manifest = {{"version", version}, {"body", body["body"]}, {"signature", body["signature"]}};
  v.manifests.push_back(v.manifest);
  reply_empty(res);
}

// --- dispatch ---

using Plain = void (*)(Impl&, const Request&, Response&);
using Signed = void (*)(Impl&, const Caller&, const Request&, Response&);

// Exactly one of the two handlers is set. dispatch() looks at plain first and authenticates the
// request when it is null.
struct Route {
  const char* method;
  const char* pattern;
  Plain plain;
  Signed signed_;
};

// The groups in a pattern become req.matches[1] and [2] in the handler. Putting an endpoint in the
// signed column is what makes it need a session.
const Route kRoutes[] = {
    {"GET", "/v1/server-info", server_info, nullptr},
    {"GET", "/v1/auth/prelogin", prelogin, nullptr},
    {"POST", "/v1/setup/start", setup_start, nullptr},
    {"POST", "/v1/setup/finish", setup_finish, nullptr},
    {"POST", "/v1/auth/login/start", login_start, nullptr},
    {"POST", "/v1/auth/login/finish", login_finish, nullptr},
    {"POST", "/v1/join", join_start, nullptr},
    {"GET", "/v1/join/([A-Za-z0-9_-]+)", join_poll, nullptr},
    {"POST", "/v1/join/([A-Za-z0-9_-]+)/hello", nullptr, join_hello},
    {"PUT", "/v1/join/([A-Za-z0-9_-]+)/bundle", nullptr, join_bundle},
    {"POST", "/v1/devices/tickets", nullptr, create_ticket},
    {"DELETE", "/v1/devices/tickets/([^/]+)", nullptr, revoke_ticket},
    {"POST", "/v1/auth/logout", nullptr, logout},
    {"DELETE", "/v1/account", nullptr, delete_account},
    {"PUT", "/v1/account/email", nullptr, set_email},
    {"POST", "/v1/admin/invites", nullptr, create_invite},
    {"GET", "/v1/account", nullptr, account},
    {"GET", "/v1/devices", nullptr, devices},
    {"POST", "/v1/devices/([^/]+)/approve", nullptr, approve_device},
    {"DELETE", "/v1/devices/([^/]+)", nullptr, revoke_device},
    {"GET", "/v1/vaults", nullptr, vaults},
    {"POST", "/v1/vaults", nullptr, create_vault},
    {"GET", "/v1/vaults/([^/]+)/changes", nullptr, changes},
    {"PUT", "/v1/vaults/([^/]+)/items/([^/]+)", nullptr, send_item},
    {"DELETE", "/v1/vaults/([^/]+)/items/([^/]+)", nullptr, send_item},
    {"GET", "/v1/vaults/([^/]+)/manifest", nullptr, manifest},
    {"PUT", "/v1/vaults/([^/]+)/manifest", nullptr, put_manifest},
};

// The session, the device and the signature of a signed request.
Caller authenticate(Impl& impl, const Request& req, Response& res) {
  // Leaves the reason in a response header, which stays when dispatch() writes the error body. It
  // returns the failure instead of throwing, so the throw is visible at each call.
  auto refuse = [&](int status, const char* code, std::string why) {
    res.set_header("x-test-rejection", why);
    return ApiFailure{status, code, why};
  };
  auto session = impl.sessions.find(req.get_header_value("nb-session"));
  if (session == impl.sessions.end()) throw refuse(401, "unauthorized", "no such session");
  const Device& device = impl.devices.at(session->second.device);
  // Checked before the signature, so a removed device learns of its removal even if its signature
  // is wrong.
  if (!device.revoked_at.is_null()) throw refuse(403, "device_revoked", "device revoked");
  if (auto why = check_signature(impl, req, device)) throw refuse(401, "bad_signature", *why);
  // Account and device come from the stored session, never from what the request claims.
  return {session->second.account, session->second.device};
}

// A single lock covers authentication and handler, so handlers may keep references into the maps
// without locking. A handler must not take this mutex itself.
void dispatch(Impl& impl, const Route& route, const Request& req, Response& res) {
  std::lock_guard lock(impl.mutex);
  try {
    if (route.plain) {
      route.plain(impl, req, res);
    } else {
      // The argument is evaluated before the call, so a refused request never reaches its handler.
      route.signed_(impl, authenticate(impl, req, res), req, res);
    }
  } catch (const ApiFailure& f) {
    reply(res, {{"code", f.code}, {"message", f.message}}, f.status);
  } catch (const json::exception& e) {
    // Catches what at() and get() throw for missing fields and wrong types, which is why the
    // handlers do not test for them.
    reply(res, {{"code", "bad_request"}, {"message", e.what()}}, 400);
  }
}

}  // namespace

void install_routes(Impl& impl) {
  for (const Route& route : kRoutes) {
    // Both captures are references: route names an element of the static table, and impl must live
    // as long as its HTTP server can call the handler.
    auto handler = [&impl, &route](const Request& req, Response& res) {
      dispatch(impl, route, req, res);
    };
    std::string method = route.method;
    // A method outside these four would register nothing, without an error.
    if (method == "GET") impl.http.Get(route.pattern, handler);
    if (method == "POST") impl.http.Post(route.pattern, handler);
    if (method == "PUT") impl.http.Put(route.pattern, handler);
    if (method == "DELETE") impl.http.Delete(route.pattern, handler);
  }
}

}  // namespace nb_test
