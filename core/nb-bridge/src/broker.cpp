// The outer protocol of a connection, pairing and the pending pairing, sessions.
#include "broker.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "nb_base/random.hpp"
#include "nb_base/unicode.hpp"
#include "nb_base/uuid.hpp"

namespace nb_bridge {

using nb_base::base64_encode;

// Ages and deadlines use the steady clock, so setting the system time neither expires nor prolongs
// a request; the wall clock only stamps stored pairings.
BrokerClock BrokerClock::system() {
  return {[] { return std::chrono::steady_clock::now(); },
          [] {
            const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
            return s < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(s);
          }};
}

namespace {

// A callback that throws has broken the contract the bridge relies on to keep its state.
template <class F>
void call_ui(F&& f) noexcept {
  try {
    f();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Callback interface failure: %s\n", e.what());
    std::abort();
  } catch (...) {
    std::fputs("Callback interface failure: unknown exception\n", stderr);
    std::abort();
  }
}

constexpr std::chrono::seconds kPairingLifetime{300};
// The application hears of pairing requests at most four times a second, of the latest each time.
constexpr std::chrono::milliseconds kPromptInterval{250};

}  // namespace

void UiAdapter::pairing_requested(const BrowserPairingRequest& request) {
  call_ui([&] { ui_->pairing_requested(request); });
}
void UiAdapter::save_requested(const BrowserSaveRequest& request) {
  call_ui([&] { ui_->save_requested(request); });
}
void UiAdapter::passkey_requested(const BrowserPasskeyRequest& request) {
  call_ui([&] { ui_->passkey_requested(request); });
}
void UiAdapter::passkey_settled(std::string_view id) {
  call_ui([&] { ui_->passkey_settled(std::string(id)); });
}
void UiAdapter::activity() {
  call_ui([&] { ui_->activity(); });
}

Broker::Broker(std::unique_ptr<PairingStore> pairings, std::shared_ptr<VaultCore> core,
               std::shared_ptr<Prompts> ui, BrokerClock clock,
               std::chrono::milliseconds pairing_pace)
    : pairings_(std::move(pairings)),
      core_(std::move(core)),
      ui_(std::move(ui)),
      clock_(std::move(clock)),
      pairing_pace_(pairing_pace) {}

// The bound is inclusive: a pairing request created at 0 s is still good at 299 s and expired at
// exactly 300 s.
bool Broker::older_than(BrokerClock::Instant t, std::chrono::seconds age) const {
  return clock_.monotonic() - t >= age;
}

// Dispatches on the member "t". The caller recorded by "nmh_hello" is what "open" later compares
// with the stored pairing, so the introduction has to come before a session can open.
// "pair_confirm" uses no connection state and may arrive on another connection than the
// "pair_init" did.
Value Broker::handle_frame(ConnState& state, const Value& frame) {
  const auto type = text_member(frame, "t");
  if (!type) return frame_error("unknown_type");
  if (*type == "ping") return object_of({{"t", text("pong")}, {"version", text("1.0.0")}});
  if (*type == "nmh_hello") {
    // The name is cut to 200 scalars before the comparison, so repeating the same overlong name
    // still matches. A missing caller counts as an empty one.
    const std::string caller(
        nb_base::first_scalars(text_member(frame, "caller").value_or(""), 200));
    // The host introduces the extension once, before the extension's first frame; a later
    // introduction comes from the extension itself and may not rename the caller.
    if (state.introduced && caller != state.caller) return frame_error("bad_request");
    state.caller = caller;
    state.introduced = true;
    return object_of({{"t", text("ok")}});
  }
  if (*type == "pair_init") {
    const auto pub = base64_member(frame, "pub");
    // The PublicKey span built below takes 32 bytes on trust, so the size is settled here.
    if (!pub || pub->size() != 32) return frame_error("bad_request");
    const auto name = text_member(frame, "name").value_or("Browser");
    auto reply =
        pair_init(state, PublicKey(pub->data(), 32), std::string(nb_base::first_scalars(name, 80)));
    if (!reply) return frame_error("bad_request");
    return std::move(*reply);
  }
  if (*type == "pair_confirm") {
    const auto id = text_member(frame, "pairing_id");
    const auto proof = base64_member(frame, "proof");
    if (!id || !proof) return frame_error("bad_request");
    return pair_confirm(*id, *proof);
  }
  if (*type == "open") return open_session(state, frame);
  if (*type == "msg") return message(state, frame);
  return frame_error("unknown_type");
}

// Makes a fresh X25519 pair for each request and derives the pairing key and the words from the
// shared secret. The browser gets the id and the public key; the words go only to the
// application's request.
std::optional<Value> Broker::pair_init(ConnState& state, PublicKey browser_public,
                                       std::string name) {
  // Set before the key exchange, so a request that fails there slows its connection as well.
  state.paced_until = clock_.monotonic() + pairing_pace_;
  const auto app = X25519Pair::generate();
  const auto shared = app.shared_with(browser_public);
  if (!shared) return std::nullopt;
  Pairing pairing = Pairing::derive(shared->span(), browser_public, app.public_key());
  const std::string id = nb_base::Uuid::v4().to_string();
  Value reply = object_of({{"pairing_id", text(id)},
                           {"pub", text(base64_encode(app.public_key()))},
                           {"t", text("pair_started")}});
  BrowserPairingRequest request{id, std::move(name), state.caller, std::move(pairing.words)};
  bool prompt_now = false;
  {
    std::lock_guard lock(pairing_mutex_);
    const auto now = clock_.monotonic();
    // With a prompt at 0 ms, a request at 100 ms makes its connection owe one, due at 250 ms.
    // Another at 200 ms finds the debt already taken and only replaces the pending pairing, which
    // the first connection then shows. A request at 250 ms or later prompts at once and cancels
    // the debt.
    if (!last_prompt_ || now - *last_prompt_ >= kPromptInterval) {
      last_prompt_ = now;
      prompt_owed_ = false;
      prompt_now = true;
    } else if (!prompt_owed_) {
      prompt_owed_ = true;
      state.owes_prompt = true;
    }
  }
  // Before the pairing is stored, outside every lock: the application only schedules its prompt.
  if (prompt_now) ui_->pairing_requested(request);
  // Replaces an earlier pending pairing, whose id can then no longer be confirmed or accepted. The
  // lifetime starts here, after the prompt has returned.
  std::lock_guard lock(pairing_mutex_);
  pending_pairing_.emplace(PendingPairing{std::move(request), clock_.monotonic(), pairing.key});
  return reply;
}

std::optional<BrokerClock::Instant> Broker::prompt_due(const ConnState& state) {
  if (!state.owes_prompt) return std::nullopt;
  std::lock_guard lock(pairing_mutex_);
  // The value is present: a connection comes to owe a prompt only when an earlier one has set
  // last_prompt_, and nothing clears it.
  return *last_prompt_ + kPromptInterval;
}

void Broker::deliver_prompt(ConnState& state) {
  state.owes_prompt = false;
  std::optional<BrowserPairingRequest> request;
  {
    std::lock_guard lock(pairing_mutex_);
    // A newer request has prompted in the meantime and cleared the debt.
    if (!prompt_owed_) return;
    prompt_owed_ = false;
    last_prompt_ = clock_.monotonic();
    // The request is copied out so that the callback runs without the mutex; a callback that asked
    // for the pending pairing would otherwise deadlock. If the request was resolved or has
    // expired, nothing is shown.
    if (pending_pairing_ && !older_than(pending_pairing_->created, kPairingLifetime))
      request = pending_pairing_->request;
  }
  if (request) ui_->pairing_requested(*request);
}

// The browser can repeat this call to follow the user's decision: "pair_waiting" while the request
// is pending, "pair_done" once it is stored. An unknown id, a wrong proof and an expired request
// all get the same "not_paired".
Value Broker::pair_confirm(std::string_view id, nb_base::ByteView proof) {
  if (const auto key = pairings_->key(id)) {
    if (proof_matches(key->span(), id, proof)) return object_of({{"t", text("pair_done")}});
    return frame_error("not_paired");
  }
  std::lock_guard lock(pairing_mutex_);
  if (pending_pairing_ && pending_pairing_->request.id == id &&
      !older_than(pending_pairing_->created, kPairingLifetime) &&
      proof_matches(pending_pairing_->key.span(), id, proof)) {
    return object_of({{"t", text("pair_waiting")}});
  }
  return frame_error("not_paired");
}

Value Broker::open_session(ConnState& state, const Value& frame) {
  const auto id = text_member(frame, "pairing_id");
  const auto nonce = base64_member(frame, "nonce");
  if (!id || !nonce || nonce->size() != 16) return frame_error("bad_request");
  // A pairing key works only for the extension it was made with.
  const auto pairing = pairings_->find(*id);
  if (!pairing || pairing->caller != state.caller) return frame_error("not_paired");
  const auto key = pairings_->key(*id);
  if (!key) return frame_error("not_paired");
  // A new random nonce for each opening makes the session's inputs differ even if the browser
  // repeats its own nonce. Opening again replaces the connection's earlier session.
  std::array<std::uint8_t, 16> app_nonce{};
  nb_base::random_bytes(app_nonce);
  state.session.emplace(OpenSession{
      std::string(*id),
      Session::app(key->span(), std::span<const std::uint8_t, 16>(nonce->data(), 16), app_nonce)});
  return object_of({{"nonce", text(base64_encode(app_nonce))}, {"t", text("opened")}});
}

Value Broker::message(ConnState& state, const Value& frame) {
  if (!state.session) return frame_error("bad_session");
  // Looked up for each message, so revoking a pairing ends a session already open at its next
  // frame.
  if (!pairings_->contains(state.session->pairing_id)) {
    state.session.reset();
    return frame_error("bad_session");
  }
  const Value* n = frame.find("n");
  const auto counter = n != nullptr ? n->as_u64() : std::nullopt;
  const auto sealed = base64_member(frame, "c");
  // A malformed frame leaves the session usable, whereas one that fails to decrypt below ends it,
  // and the browser has to open a new one.
  if (!counter || !sealed) return frame_error("bad_request");
  const auto plain = state.session->session.open(*counter, *sealed);
  if (!plain) {
    state.session.reset();
    return frame_error("bad_session");
  }
  // Both keep their default value when the plaintext is not JSON or lacks the member; the request
  // is still answered, inside the session. The rid is returned unchanged so that the browser can
  // match the reply to its request.
  Value rid, body;
  if (auto parsed =
          nb_base::json::parse({reinterpret_cast<const char*>(plain->data()), plain->size()})) {
    if (const Value* r = parsed->find("rid")) rid = *r;
    if (const Value* b = parsed->find("body")) body = *b;
  }
  const auto reply = write_sorted(object_of({{"body", handle_request(body)}, {"rid", rid}}));
  const auto out = state.session->session.seal(reply.bytes());
  return object_of({{"c", text(base64_encode(out.bytes))},
                    {"n", Value::unsigned_integer(out.counter)},
                    {"t", text("msg")}});
}

// ---- The application's side of pairings ----

std::vector<BrowserPairing> Broker::pairings() const {
  return pairings_->list();
}

std::optional<BrowserPairingRequest> Broker::pending_pairing() {
  std::lock_guard lock(pairing_mutex_);
  if (!pending_pairing_) return std::nullopt;
  // No timer removes an expired request; it is dropped when someone asks for it here.
  if (older_than(pending_pairing_->created, kPairingLifetime)) {
    pending_pairing_.reset();
    return std::nullopt;
  }
  return pending_pairing_->request;
}

Answer<void> Broker::resolve_pairing(std::string_view id, bool accept) {
  std::lock_guard lock(pairing_mutex_);
  if (!pending_pairing_ || pending_pairing_->request.id != id)
    return std::unexpected("This pairing request expired.");
  // Taken out first, so declining, expiry and a failed save all use the request up. Only a locked
  // vault puts it back, with its original creation time: accepted at 290 s while locked, it can be
  // retried after unlocking, but at 300 s it has expired.
  PendingPairing pending = std::move(*pending_pairing_);
  pending_pairing_.reset();
  if (!accept) return {};
  if (core_->is_locked()) {
    pending_pairing_.emplace(std::move(pending));
    return std::unexpected("Unlock Nimbrale to pair a browser.");
  }
  if (older_than(pending.created, kPairingLifetime))
    return std::unexpected("This pairing request expired.");
  auto& r = pending.request;
  // The mutex stays held while the pairing is stored, in the lock order the header sets. The
  // stored pairing keeps the request's id, which lets the browser's next confirmation find it.
  BrowserPairing stored{r.id, r.name, r.caller, r.words, clock_.unix_seconds()};
  if (auto added = pairings_->add(std::move(stored), pending.key); !added)
    return std::unexpected("Could not save the pairing: " + added.error());
  return {};
}

// Touches neither open sessions nor the pending pairing; message() ends the sessions when it
// misses the pairing.
Answer<void> Broker::revoke_pairing(std::string_view id) {
  return pairings_->remove(id);
}

}  // namespace nb_bridge
