// One call per endpoint of the sync server's /v1/ API: method, path, signing, body and answer.
#include "nb_base/unicode.hpp"
#include "nb_base/url.hpp"
#include "nb_sync/api_client.hpp"

namespace nb_sync::client {
namespace {

using nb_base::Uuid;

// Last argument of the sending calls. With kSigned, send_on needs a stored session and fails with
// NotLoggedIn before any network traffic if there is none; kUnsigned is for calls made without a
// login.
constexpr bool kSigned = true;
constexpr bool kUnsigned = false;
// A null pointer that still has a type, so calls with and without a body can go through the same
// pointer parameter.
constexpr std::monostate* kNoBody = nullptr;

// Has to run before an id from outside is put into a path: a "/" or "?" inside it would turn the
// request into one for another endpoint.
std::expected<void, SyncError> check_rendezvous(std::string_view id) {
  if (is_rendezvous_id(id)) return {};
  return std::unexpected(
      SyncError(SyncError::Protocol{"rendezvous id is not 22 base64url characters"}));
}

// Inserts the id as it is, without percent-encoding, so callers pass it through check_rendezvous
// first. The tail brings its own slash: "/hello" gives "/v1/join/<id>/hello".
std::string join_path(std::string_view rendezvous_id, std::string_view tail = {}) {
  return "/v1/join/" + std::string(rendezvous_id) + std::string(tail);
}

// A call refused before anything is sent.
template <class T>
asio::awaitable<std::expected<T, SyncError>> refused(SyncError error) {
  // The endpoint methods are plain functions that return an awaitable, so they cannot co_return an
  // error themselves. This coroutine carries it, and the caller sees it on awaiting, just like a
  // failed request.
  co_return std::unexpected(std::move(error));
}

// Both go back into a URL path and a header later.
asio::awaitable<std::expected<nb_proto::JoinCreated, SyncError>> checked_join(
    asio::awaitable<std::expected<nb_proto::JoinCreated, SyncError>> request, std::string path) {
  // Nothing is sent until this await; a transport or status error then passes through unchanged.
  auto created = co_await std::move(request);
  if (!created) co_return created;
  // The id is held to the same rule that the later join calls apply, so a malformed answer fails
  // here, with the path in the message, and not at the first poll.
  if (!is_rendezvous_id(created->rendezvous_id)) {
    co_return std::unexpected(
        SyncError(SyncError::Protocol{path + ": rendezvous id is not 22 base64url characters"}));
  }
  // join_poll sends this token as a header value, where a line break or a space must not occur.
  if (!is_visible_ascii(created->read_token)) {
    co_return std::unexpected(
        SyncError(SyncError::Protocol{path + ": read token is not visible ASCII"}));
  }
  co_return created;
}

// Turns one error into a normal answer: a 404 becomes a success holding an empty optional, so the
// caller can tell "no manifest" from a failure.
asio::awaitable<std::expected<std::optional<nb_proto::Manifest>, SyncError>> absent_on_404(
    asio::awaitable<std::expected<nb_proto::Manifest, SyncError>> request) {
  auto manifest = co_await std::move(request);
  if (manifest) co_return std::optional(std::move(*manifest));
  if (manifest.error().is<SyncError::NotFound>()) {
    co_return std::optional<nb_proto::Manifest>();
  }
  // Other errors stay errors. Treating them as absence would make an outage or a lost login look
  // like a vault without a manifest.
  co_return std::unexpected(std::move(manifest.error()));
}

}  // namespace

asio::awaitable<std::expected<nb_proto::ServerInfo, SyncError>> ApiClient::server_info() {
  return send_json<nb_proto::ServerInfo>(Method::Get, "/v1/server-info", kNoBody, std::nullopt,
                                         kUnsigned);
}

// Unsigned, since it is asked before a session exists. A key that holds neither an id nor an email
// sends the bare path without a query.
asio::awaitable<std::expected<nb_proto::PreloginResponse, SyncError>> ApiClient::prelogin(
    PreloginKey key) {
  std::string path = "/v1/auth/prelogin";
  if (auto* id = std::get_if<Uuid>(&key)) {
    path += "?account_id=" + id->to_string();
  } else if (auto* email = std::get_if<std::string>(&key)) {
    path += "?email=" + nb_base::form_encode(nb_base::trim_white_space(*email));
  }
  return send_json<nb_proto::PreloginResponse>(Method::Get, std::move(path), kNoBody, std::nullopt,
                                               kUnsigned);
}

asio::awaitable<std::expected<nb_proto::RegistrationStartResponse, SyncError>>
ApiClient::setup_start(nb_proto::SetupStartRequest body) {
  // The body is a parameter of this plain function and is gone once it returns, so the pointer
  // must be used up before the returned awaitable first runs. The same holds for each "&body"
  // below.
  return send_json<nb_proto::RegistrationStartResponse>(Method::Post, "/v1/setup/start", &body,
                                                        std::nullopt, kUnsigned);
}

asio::awaitable<std::expected<void, SyncError>> ApiClient::setup_finish(
    nb_proto::SetupFinishRequest body) {
  return send_empty(Method::Post, "/v1/setup/finish", &body, kUnsigned);
}

asio::awaitable<std::expected<nb_proto::JoinCreated, SyncError>> ApiClient::join_start(
    nb_proto::DeviceEnroll device) {
  std::string path = "/v1/join";
  nb_proto::JoinStartRequest body{std::move(device)};
  // The path is copied here and moved only in the next statement, because checked_join still needs
  // it for its error texts.
  auto request =
      send_json<nb_proto::JoinCreated>(Method::Post, path, &body, std::nullopt, kUnsigned);
  return checked_join(std::move(request), std::move(path));
}

asio::awaitable<std::expected<nb_proto::JoinPoll, SyncError>> ApiClient::join_poll(
    std::string rendezvous_id, nb_base::SecretString read_token) {
  // Both arguments are checked before the request is built, so a bad id or token costs no round
  // trip.
  if (auto ok = check_rendezvous(rendezvous_id); !ok)
    return refused<nb_proto::JoinPoll>(std::move(ok.error()));
  if (!is_visible_ascii(read_token)) {
    return refused<nb_proto::JoinPoll>(
        SyncError(SyncError::Protocol{"read token is not visible ASCII"}));
  }
  std::string path = join_path(rendezvous_id);
  // Calls send directly because of the additional header. The read token stands in for a session
  // here: the polling device may not be logged in yet, so the request is unsigned.
  auto request = send(Method::Get, path, std::nullopt, std::nullopt,
                      std::pair{std::string("nb-join-token"), std::move(read_token)}, kUnsigned);
  // The path goes along a second time so that an unreadable answer can be reported with the
  // endpoint it came from.
  return detail::read_reply<nb_proto::JoinPoll>(std::move(request), std::move(path));
}

// Unlike join_start and join_poll, this call and join_bundle are signed: they need a device that
// already has a session.
asio::awaitable<std::expected<nb_proto::JoinHelloResponse, SyncError>> ApiClient::join_hello(
    std::string rendezvous_id, std::vector<std::uint8_t> sender_pub) {
  if (auto ok = check_rendezvous(rendezvous_id); !ok)
    return refused<nb_proto::JoinHelloResponse>(std::move(ok.error()));
  nb_proto::JoinHelloRequest body{std::move(sender_pub)};
  return send_json<nb_proto::JoinHelloResponse>(Method::Post, join_path(rendezvous_id, "/hello"),
                                                &body, std::nullopt, kSigned);
}

asio::awaitable<std::expected<void, SyncError>> ApiClient::join_bundle(std::string rendezvous_id,
                                                                       nb_proto::Envelope bundle) {
  if (auto ok = check_rendezvous(rendezvous_id); !ok) return refused<void>(std::move(ok.error()));
  nb_proto::JoinBundleRequest body{std::move(bundle)};
  // PUT to a path fixed by the rendezvous id; the answer carries nothing the caller needs, so only
  // success or the error comes back.
  return send_empty(Method::Put, join_path(rendezvous_id, "/bundle"), &body, kSigned);
}

asio::awaitable<std::expected<nb_proto::TicketCreated, SyncError>> ApiClient::create_ticket(
    std::optional<std::vector<std::uint8_t>> device_key_sha256) {
  // An absent hash is passed on as an empty optional, not as an empty byte vector.
  nb_proto::TicketCreateRequest body{std::move(device_key_sha256)};
  return send_json<nb_proto::TicketCreated>(Method::Post, "/v1/devices/tickets", &body,
                                            std::nullopt, kSigned);
}

asio::awaitable<std::expected<void, SyncError>> ApiClient::revoke_ticket(Uuid ticket_id) {
  return send_empty(Method::Delete, "/v1/devices/tickets/" + ticket_id.to_string(), kNoBody,
                    kSigned);
}

asio::awaitable<std::expected<void, SyncError>> ApiClient::logout() {
  // Nothing here drops the locally stored session after a success; the caller does that with
  // set_session.
  return send_empty(Method::Post, "/v1/auth/logout", kNoBody, kSigned);
}

asio::awaitable<std::expected<void, SyncError>> ApiClient::delete_account() {
  return send_empty(Method::Delete, "/v1/account", kNoBody, kSigned);
}

asio::awaitable<std::expected<void, SyncError>> ApiClient::set_email(std::string email) {
  // Trimmed the same way as in prelogin, so the address stored and the address looked up later
  // agree.
  nb_proto::EmailChangeRequest body{std::string(nb_base::trim_white_space(email))};
  return send_empty(Method::Put, "/v1/account/email", &body, kSigned);
}

asio::awaitable<std::expected<nb_proto::InviteCreated, SyncError>> ApiClient::create_invite(
    std::optional<std::string> email, std::optional<std::uint32_t> days) {
  nb_proto::InviteCreateRequest body{std::move(email), days};
  return send_json<nb_proto::InviteCreated>(Method::Post, "/v1/admin/invites", &body, std::nullopt,
                                            kSigned);
}

asio::awaitable<std::expected<nb_proto::AccountInfo, SyncError>> ApiClient::account() {
  return send_json<nb_proto::AccountInfo>(Method::Get, "/v1/account", kNoBody, std::nullopt,
                                          kSigned);
}

asio::awaitable<std::expected<std::vector<nb_proto::DeviceInfo>, SyncError>> ApiClient::devices() {
  return send_json<std::vector<nb_proto::DeviceInfo>>(Method::Get, "/v1/devices", kNoBody,
                                                      std::nullopt, kSigned);
}

asio::awaitable<std::expected<void, SyncError>> ApiClient::approve_device(Uuid device_id) {
  return send_empty(Method::Post, "/v1/devices/" + device_id.to_string() + "/approve", kNoBody,
                    kSigned);
}

asio::awaitable<std::expected<void, SyncError>> ApiClient::revoke_device(Uuid device_id) {
  return send_empty(Method::Delete, "/v1/devices/" + device_id.to_string(), kNoBody, kSigned);
}

asio::awaitable<std::expected<std::vector<nb_proto::Vault>, SyncError>> ApiClient::vaults() {
  return send_json<std::vector<nb_proto::Vault>>(Method::Get, "/v1/vaults", kNoBody, std::nullopt,
                                                 kSigned);
}

asio::awaitable<std::expected<void, SyncError>> ApiClient::create_vault(nb_proto::Vault vault) {
  return send_empty(Method::Post, "/v1/vaults", &vault, kSigned);
}

// Fetches one page of at most kChangesPageSize entries, starting from the given position. For
// since = 40 the query begins "?since=40&limit=". A caller that wants more has to call again with
// a later position.
asio::awaitable<std::expected<nb_proto::Changes, SyncError>> ApiClient::changes(
    Uuid vault_id, std::uint64_t since) {
  std::string path = "/v1/vaults/" + vault_id.to_string() +
                     "/changes?since=" + std::to_string(since) +
                     "&limit=" + std::to_string(nb_proto::kChangesPageSize);
  return send_json<nb_proto::Changes>(Method::Get, std::move(path), kNoBody, std::nullopt, kSigned);
}

// Shared by the item writes, which differ only in the method. The base revision travels as
// If-Match, so a base of 7 is sent as "7" in quotes; if the server answers 412, the caller gets
// RevisionConflict and has to merge before trying again.
asio::awaitable<std::expected<nb_proto::ItemRecord, SyncError>> ApiClient::send_item(
    Method method, Uuid vault_id, Uuid item_id, std::uint64_t base_revision,
    nb_proto::ItemPutRequest body) {
  std::string path = "/v1/vaults/" + vault_id.to_string() + "/items/" + item_id.to_string();
  return send_json<nb_proto::ItemRecord>(method, std::move(path), &body, base_revision, kSigned);
}

asio::awaitable<std::expected<std::optional<nb_proto::Manifest>, SyncError>> ApiClient::manifest(
    Uuid vault_id) {
  // send_json reports a missing manifest as NotFound; the wrapper makes that an empty result.
  return absent_on_404(
      send_json<nb_proto::Manifest>(Method::Get, "/v1/vaults/" + vault_id.to_string() + "/manifest",
                                    kNoBody, std::nullopt, kSigned));
}

asio::awaitable<std::expected<void, SyncError>> ApiClient::put_manifest(
    Uuid vault_id, nb_proto::Manifest manifest) {
  // Passes no base revision, in contrast to send_item.
  return send_empty(Method::Put, "/v1/vaults/" + vault_id.to_string() + "/manifest", &manifest,
                    kSigned);
}

}  // namespace nb_sync::client
