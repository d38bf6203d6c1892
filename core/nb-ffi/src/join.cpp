// Joining a device to an account through a rendezvous on the server: the new device's side
// (start, poll) and the approving device's (approve, send).
#include "join.hpp"

#include <atomic>

#include "answers.hpp"
#include "nb_base/codec.hpp"
#include "nb_base/hash.hpp"
#include "nb_base/random.hpp"
#include "nb_base/unicode.hpp"
#include "nb_sync/transport.hpp"
#include "operations.hpp"

namespace nb_ffi {
namespace {

// Each Joining draws its own number, so join_poll can tell after its network wait whether the slot
// still holds the join it asked about. Atomic, so two joins made at once cannot draw the same one.
std::atomic<std::uint64_t> next_serial{1};

// Server calls take the rendezvous id as text, while the code, seal and open work on its decoded
// bytes.
CoreResult<Bytes> rendezvous_bytes(std::string_view id) {
  auto bytes = nb_base::base64url_decode(id);
  if (!bytes) return std::unexpected(CoreError::internal(bytes.error().message));
  return std::move(*bytes);
}

// The joining device's key goes first on both sides: take_reply passes its own key and then the
// approver's, join_approve the link's key and then its own. Both must keep this order, so that the
// two screens derive the code from the same input.
std::string code_of(const Bytes& rendezvous, std::span<const std::uint8_t> joining_key,
                    std::span<const std::uint8_t> approving_key) {
  return nb_crypto::sas(rendezvous, joining_key, approving_key);
}

// Replaces the slot's content; what it held is dropped (and wiped) outside the lock.
void put_in_slot(CoreImpl& core, std::unique_ptr<PendingJoin> join) {
  auto& inner = core.inner();
  std::lock_guard lock(inner.join_mutex);
  inner.pending_join.swap(join);
}

}  // namespace

Joining::Joining(std::string rendezvous_id_, SecretString read_token_,
                 nb_crypto::PairingKeypair keys_, nb_base::SecretArray<32> secret_)
    : serial(next_serial++),
      rendezvous_id(std::move(rendezvous_id_)),
      read_token(std::move(read_token_)),
      keys(std::move(keys_)),
      secret(secret_) {}

CoreResult<JoinProgress> take_reply(Joining& join, const nb_proto::JoinPoll& reply, bool& ended) {
  ended = false;
  auto rendezvous = rendezvous_bytes(join.rendezvous_id);
  if (!rendezvous) return std::unexpected(std::move(rendezvous.error()));
  // The first sender key seen is kept for the whole join, and a later reply with another one ends
  // it. Otherwise the bundle could be opened with a key other than the one behind the code already
  // shown. A reply without a key leaves the kept one in force.
  if (reply.sender_pub) {
    if (!join.approver_key) {
      join.approver_key = *reply.sender_pub;
    } else if (*join.approver_key != *reply.sender_pub) {
      ended = true;
      return std::unexpected(CoreError::invalid("the approving device changed; start again"));
    }
  }
  JoinProgress progress;
  // Computed from the kept key, so the code is given again on each later poll, even if that reply
  // omits the key.
  if (join.approver_key)
    progress.code = code_of(*rendezvous, join.keys.public_bytes(), *join.approver_key);
  if (reply.state != nb_proto::JoinState::Sealed) return progress;

  // Set before the checks below, so from here on success and failure alike empty the slot, and a
  // sealed bundle is tried once.
  ended = true;
  if (!join.approver_key || !reply.bundle)
    return std::unexpected(CoreError::internal("sealed rendezvous without bundle or sender key"));
  // The counterpart of seal in join_send: same link secret and rendezvous bytes, with each side
  // using its own key pair and the other's public key.
  auto opened = nb_crypto::pairing::open(join.keys, *join.approver_key, join.secret.span(),
                                         *rendezvous, *reply.bundle);
  if (!opened)
    return std::unexpected(CoreError::invalid("the setup bundle could not be opened; start again"));
  // A view into the opened bytes, which must outlive the parsing below.
  const std::string_view text(reinterpret_cast<const char*>(opened->data()), opened->size());
  if (!nb_base::is_valid_utf8(text))
    return std::unexpected(CoreError::invalid("malformed setup bundle"));
  auto payload = nb_sync::onboarding::SetupPayload::parse(text);
  if (!payload) return std::unexpected(CoreError::from(payload.error()));
  progress.setup = nb_sync::onboarding::to_info(std::move(*payload));
  return progress;
}

namespace ops {

Task<JoinSession> join_start(Core core, std::string server_url) {
  if (core->has_account())
    co_return std::unexpected(CoreError::invalid("this device already has an account"));
  // Must come before api(), so that the client and the base_url() put in the link are those of the
  // server just configured.
  if (auto configured = core->configure_server(std::move(server_url), {}); !configured)
    co_return std::unexpected(std::move(configured.error()));
  auto client = core->api();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto device = core->enroll();
  if (!device) co_return std::unexpected(std::move(device.error()));
  auto created = co_await step((*client)->join_start(std::move(*device)));
  if (!created) co_return std::unexpected(CoreError::from(created.error()));

  auto keys = nb_crypto::PairingKeypair::generate();
  nb_base::SecretArray<32> secret;
  nb_base::random_bytes(secret.span());
  // The link carries the public key and the secret to the approving device; the key pair itself
  // stays in the Joining.
  nb_sync::onboarding::JoinQr link;
  link.server = (*client)->base_url();
  link.rendezvous = created->rendezvous_id;
  link.key = keys.public_bytes();
  link.secret = secret;
  auto qr = link.encode();
  if (!qr) co_return std::unexpected(CoreError::from(qr.error()));
  // Reached only once the link is encoded, so an earlier failure leaves the slot as it was.
  // Success replaces a pending join of either kind.
  put_in_slot(*core,
              std::make_unique<Joining>(std::move(created->rendezvous_id),
                                        std::move(created->read_token), std::move(keys), secret));
  co_return JoinSession{std::move(*qr), created->expires_at};
}

Task<JoinProgress> join_poll(Core core) {
  auto& inner = core->inner();
  std::uint64_t serial = 0;
  std::string rendezvous_id;
  SecretString read_token;
  {
    // The request's inputs are copied under the lock, which is then released, so the slot is not
    // blocked during the network wait and may change meanwhile.
    std::lock_guard lock(inner.join_mutex);
    const auto* join = dynamic_cast<const Joining*>(inner.pending_join.get());
    if (!join) co_return std::unexpected(CoreError::invalid("no join in progress"));
    serial = join->serial;
    rendezvous_id = join->rendezvous_id;
    read_token = join->read_token;
  }
  auto client = core->api();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto reply = co_await step((*client)->join_poll(rendezvous_id, std::move(read_token)));

  std::unique_ptr<PendingJoin> dropped;  // wiped once the lock is released
  std::lock_guard lock(inner.join_mutex);
  auto* join = dynamic_cast<Joining*>(inner.pending_join.get());
  // If this poll began with serial 3 and a new start put serial 4 in the slot, the reply belongs
  // to 3 and must not touch 4.
  const bool same = join && join->serial == serial;
  if (!reply) {
    // Other errors leave the join in the slot, so the caller can poll again; only NotFound ends
    // it.
    if (!reply.error().is<nb_sync::SyncError::NotFound>())
      co_return std::unexpected(CoreError::from(reply.error()));
    if (same) dropped = std::move(inner.pending_join);
    co_return std::unexpected(CoreError::NotFound{});
  }
  if (!same) co_return std::unexpected(CoreError::invalid("join was cancelled"));
  bool ended = false;
  // Changes the join in place, so the lock stays held, with no co_await until the return.
  auto progress = take_reply(*join, *reply, ended);
  if (ended) dropped = std::move(inner.pending_join);
  co_return progress;
}

Task<JoinConfirm> join_approve(Core core, SecretString qr) {
  auto link = nb_sync::onboarding::JoinQr::parse(qr.view());
  if (!link) co_return std::unexpected(CoreError::from(link.error()));
  auto client = core->api();
  if (!client) co_return std::unexpected(std::move(client.error()));
  // Normalized first, so that the comparison does not fail on a mere difference in spelling.
  auto server = nb_sync::transport::normalize_base_url(link->server);
  if (!server) co_return std::unexpected(CoreError::from(server.error()));
  if (*server != (*client)->base_url())
    co_return std::unexpected(
        CoreError::invalid("this computer is connecting to a different server"));
  // Only checks that the vault is unlocked before the server is contacted; the setup itself is
  // gathered in join_send.
  if (auto snapshot = core->unlocked_snapshot(); !snapshot)
    co_return std::unexpected(std::move(snapshot.error()));

  auto keys = nb_crypto::PairingKeypair::generate();
  const auto& own = keys.public_bytes();
  Bytes sender_pub(own.begin(), own.end());
  // Only the public key goes out here. The setup waits for join_send, which leaves time to compare
  // the codes.
  auto hello = co_await step((*client)->join_hello(link->rendezvous, std::move(sender_pub)));
  if (!hello) co_return std::unexpected(ops::removed_or(*core, hello.error()));
  auto rendezvous = rendezvous_bytes(link->rendezvous);
  if (!rendezvous) co_return std::unexpected(std::move(rendezvous.error()));
  // Built before the slot is filled, because the moves below empty the link, the device and the
  // keys it reads.
  JoinConfirm confirm{code_of(*rendezvous, link->key, own), hello->device.name,
                      platform_dto(hello->device.platform),
                      device_key_fingerprint(hello->device.p256_pk)};
  put_in_slot(*core, std::make_unique<Approving>(std::move(*link), std::move(hello->device),
                                                 std::move(keys)));
  co_return confirm;
}

Task<void> join_send(Core core) {
  std::unique_ptr<PendingJoin> taken;
  {
    auto& inner = core->inner();
    std::lock_guard lock(inner.join_mutex);
    // The approval leaves the slot at once, so it serves a single attempt: after a failure below,
    // join_approve must run again.
    taken = std::move(inner.pending_join);
  }
  auto* approval = dynamic_cast<Approving*>(taken.get());
  if (!approval) co_return std::unexpected(CoreError::invalid("no join to approve"));
  auto client = core->api();
  if (!client) co_return std::unexpected(std::move(client.error()));
  const auto digest = nb_base::sha256(approval->device.p256_pk);
  std::optional<Bytes> key_hash(std::in_place, digest.begin(), digest.end());
  auto ticket = co_await step((*client)->create_ticket(std::move(key_hash)));
  if (!ticket) co_return std::unexpected(ops::removed_or(*core, ticket.error()));
  auto payload = core->setup_payload(ticket->ticket);
  if (!payload) co_return std::unexpected(std::move(payload.error()));
  auto code = payload->encode();
  if (!code) co_return std::unexpected(CoreError::from(code.error()));
  auto rendezvous = rendezvous_bytes(approval->link.rendezvous);
  if (!rendezvous) co_return std::unexpected(std::move(rendezvous.error()));
  // Sealed to the key read from the link, not to one relayed by the server.
  auto bundle = nb_crypto::pairing::seal(approval->keys, approval->link.key,
                                         approval->link.secret.span(), *rendezvous, code->bytes());
  if (!bundle) co_return std::unexpected(CoreError::from(bundle.error()));
  auto sent = co_await step((*client)->join_bundle(approval->link.rendezvous, std::move(*bundle)));
  if (!sent) co_return std::unexpected(ops::removed_or(*core, sent.error()));
  co_return CoreResult<void>{};
}

}  // namespace ops
}  // namespace nb_ffi
