// Setup codes, enrolment tickets and device joins of the in-memory service.
#include "codes.hpp"
#include "draw.hpp"
#include "service_state.hpp"
#include "text.hpp"

namespace nb_kit_memory {
namespace {

// Lower case, without leading and trailing "/".
std::string comparableServer(std::string_view url) {
  while (!url.empty() && url.front() == '/')
    url.remove_prefix(1);
  while (!url.empty() && url.back() == '/')
    url.remove_suffix(1);
  return lowercased(url);
}

}  // namespace

Result<nb_kit::SetupInfo> MockVaultService::State::makeSetupInfo(
    std::optional<std::string> ticket) const {
  // This check also protects the access to account further down, which would be invalid without an
  // account.
  if (auto ok = unlockedAccount(); !ok) return std::unexpected(ok.error());
  if (!serverURL) return fail(Kind::notConfigured);
  if (!accountID) return fail(Kind::noAccount);
  nb_kit::SetupInfo info;
  info.serverURL = *serverURL;
  info.spkiPins = serverPins;
  info.accountID = *accountID;
  info.secretKey = account->secretKey;
  // Present only when the caller obtained a ticket from the server; the kit's code is built
  // without one.
  if (ticket) info.ticket = SecretString(*ticket);
  return info;
}

Result<std::shared_ptr<MockSyncServer>> MockVaultService::State::sessionCheck() const {
  auto remote = requireServer();
  // Configuration and network errors take precedence over the missing session. After success both
  // the server and *session can be used, but only until the next wait, since another operation may
  // then end the session.
  if (remote && !session) return fail(Kind::notAuthenticated);
  return remote;
}

Result<SecretString> MockVaultService::State::setupPayloadForKit() const {
  auto info = makeSetupInfo(std::nullopt);
  if (!info) return std::unexpected(info.error());
  return SecretString(setupCode(*info));
}

Task<Result<nb_kit::AddDevicePayload>> MockVaultService::State::addDevicePayload() {
  auto remote = sessionCheck();
  if (!remote) co_return std::unexpected(remote.error());
  // No fingerprint is given, because the device that will use this ticket is not yet known.
  // joinSend, in contrast, names the device.
  auto ticket = co_await (*remote)->createTicket(*session, std::nullopt);
  if (!ticket) co_return std::unexpected(ticket.error());
  // Runs after the wait, so it sees the vault as it is now: if it was locked or removed meanwhile,
  // no payload is returned.
  auto info = makeSetupInfo(ticket->secret);
  if (!info) co_return std::unexpected(info.error());
  co_return nb_kit::AddDevicePayload{.payload = SecretString(setupCode(*info)),
                                     .ticketID = std::move(ticket->id),
                                     .expiresAt = ticket->expiresAt};
}

Task<Result<void>> MockVaultService::State::revokeEnrollmentTicket(std::string id) {
  auto remote = sessionCheck();
  if (!remote) co_return std::unexpected(remote.error());
  co_return co_await (*remote)->revokeTicket(*session, std::move(id));
}

Task<Result<nb_kit::LoginOutcome>> MockVaultService::State::loginWithSetup(
    nb_kit::SetupInfo setup, SecretString masterPassword) {
  // Stops a setup code for another account before the server settings are replaced. Without a
  // known accountID there is nothing to compare and the login goes on.
  if (account && accountID && *accountID != setup.accountID)
    co_return invalid("this device holds a different account");
  // The server has to be in place before signIn. Nothing here restores the earlier settings if the
  // sign-in then fails.
  if (auto ok = configureServer(setup.serverURL, setup.spkiPins); !ok)
    co_return std::unexpected(ok.error());
  std::optional<std::string> ticket;
  if (setup.ticket) ticket = std::string(setup.ticket->view());
  auto outcome = co_await signIn(std::move(masterPassword), setup.secretKey, std::move(ticket));
  if (!outcome) co_return outcome;
  // Fills in the identifier only if signing in left it unset.
  if (!accountID) accountID = setup.accountID;
  co_return outcome;
}

Task<Result<nb_kit::JoinSession>> MockVaultService::State::joinStart(std::string url) {
  // Joining is for a device without an account, whether locked or not.
  if (account) co_return invalid("this device already has an account");
  if (auto ok = configureServer(url, {}); !ok) co_return std::unexpected(ok.error());
  auto remote = requireServer();
  if (!remote) co_return std::unexpected(remote.error());
  auto device = makeEnrollment();
  if (!device) co_return std::unexpected(device.error());
  auto opened = co_await (*remote)->openJoin(std::move(*device));
  if (!opened) co_return std::unexpected(opened.error());
  Joining joining{.rid = opened->id,
                  .readToken = opened->readToken,
                  .publicKey = randomToken(environment),
                  .qrSecret = randomToken(environment),
                  .senderPub = std::nullopt};
  // The link carries the public key and the QR secret to the approving device. The read token is
  // left out and stays with this device, which needs it to poll.
  const std::string qr = joinLink({.serverURL = url,
                                   .rid = joining.rid,
                                   .publicKey = joining.publicKey,
                                   .qrSecret = joining.qrSecret});
  // Stored only once the server has opened the join, so a failed start does not disturb a join
  // already under way.
  join = std::move(joining);
  co_return nb_kit::JoinSession{.qr = SecretString(qr), .expiresAt = opened->expiresAt};
}

Task<Result<nb_kit::JoinProgress>> MockVaultService::State::joinPoll() {
  if (!join || !std::holds_alternative<Joining>(*join)) co_return invalid("no join in progress");
  // A copy, because join may be reset or replaced while the poll waits.
  const Joining taken = std::get<Joining>(*join);
  auto remote = requireServer();
  if (!remote) co_return std::unexpected(remote.error());
  auto polled = co_await (*remote)->pollJoin(taken.rid, taken.readToken);
  if (!polled) {
    // Only a join unknown to the server is given up. After other errors, such as a network
    // failure, the caller can poll again.
    if (polled.error().is(Kind::notFound)) join.reset();
    co_return std::unexpected(polled.error());
  }
  // Checked a second time because joinCancel may have run during the wait. Without this, the
  // assignment below would bring a cancelled join back.
  if (!join || !std::holds_alternative<Joining>(*join)) co_return invalid("join was cancelled");
  // The first sender key seen is kept for the whole join. A different one later would belong to
  // another approver than the code already shown, so the join ends.
  if (polled->senderPub && taken.senderPub && *polled->senderPub != *taken.senderPub) {
    join.reset();
    co_return invalid("the approving device changed; start again");
  }
  Joining updated = taken;
  if (polled->senderPub) updated.senderPub = polled->senderPub;
  join = updated;
  nb_kit::JoinProgress progress;
  // Before an approver has appeared there is no sender key, and so no code to show.
  if (updated.senderPub)
    progress.code = confirmationCode(updated.rid, updated.publicKey, *updated.senderPub);
  if (polled->state == MockSyncServer::JoinState::sealed && polled->bundle) {
    // Cleared before the bundle is opened, so a bundle that fails to open also ends the join and a
    // new joinStart is needed.
    join.reset();
    auto setup = openBundle(*polled->bundle, updated.qrSecret);
    if (!setup) co_return invalid(std::move(setup.error()));
    progress.setup = std::move(*setup);
  }
  co_return progress;
}

Task<Result<nb_kit::JoinConfirm>> MockVaultService::State::joinApprove(SecretString qr) {
  auto link = readJoinLink(qr.view());
  if (!link) co_return invalid(std::move(link.error()));
  auto remote = requireServer();
  if (!remote) co_return std::unexpected(remote.error());
  // requireServer has already made sure that serverURL is set.
  if (comparableServer(link->serverURL) != comparableServer(*serverURL))
    co_return invalid("this computer is connecting to a different server");
  if (auto ok = unlockedAccount(); !ok) co_return std::unexpected(ok.error());
  const std::string senderPub = randomToken(environment);
  if (!session) co_return fail(Kind::notAuthenticated);
  auto device = co_await (*remote)->joinHello(*session, link->rid, senderPub);
  if (!device) co_return std::unexpected(device.error());
  // Built from the same three values as in joinPoll, so both devices show the same code. The
  // public key comes from the scanned link and not from the server's answer, which makes the
  // comparison meaningful.
  nb_kit::JoinConfirm confirm{.code = confirmationCode(link->rid, link->publicKey, senderPub),
                              .deviceName = device->name,
                              .platform = device->platform,
                              .keyFingerprint = device->fingerprint};
  // Replaces whatever join was held before, but only after the server has accepted the hello.
  join = Approving{.rid = std::move(link->rid),
                   .publicKey = std::move(link->publicKey),
                   .qrSecret = std::move(link->qrSecret),
                   .device = std::move(*device)};
  co_return confirm;
}

Task<Result<void>> MockVaultService::State::joinSend() {
  if (!join || !std::holds_alternative<Approving>(*join)) co_return invalid("no join to approve");
  const Approving taken = std::get<Approving>(*join);
  // Cleared before the first network call, so an approval is used at most once. If a later step
  // fails, the code must be scanned again.
  join.reset();
  auto remote = sessionCheck();
  if (!remote) co_return std::unexpected(remote.error());
  // Names the fingerprint that joinApprove returned for confirmation, so the ticket is requested
  // for that very device.
  auto ticket = co_await (*remote)->createTicket(*session, taken.device.fingerprint);
  if (!ticket) co_return std::unexpected(ticket.error());
  auto info = makeSetupInfo(ticket->secret);
  if (!info) co_return std::unexpected(info.error());
  // The session is read again because it may have ended while the ticket was created;
  // dereferencing it then would be undefined, so an empty token is sent instead. The bundle is
  // sealed with the secret from the QR link, the same one joinPoll opens it with.
  co_return co_await (*remote)->joinSendBundle(session.value_or(""), taken.rid,
                                               sealBundle(taken.qrSecret, *info));
}

}  // namespace nb_kit_memory
