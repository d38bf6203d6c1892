// One connection's frames: waiting for each within the idle time, reading it within the frame
// time into a buffer that grows with the bytes that came, answering it, and sending the reply
// within the send time; between frames, the pause after a pairing request and the pairing
// prompt this connection owes the application.
#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "hub.hpp"

namespace nb_bridge {
namespace {

using Steady = std::chrono::steady_clock;
using Deadline = nb_ipc::Conn::Deadline;

// The first piece of a payload's buffer; it doubles as the bytes fill it.
constexpr std::size_t kFirstChunk = 4096;

bool timed_out(const nb_ipc::IpcError& e) {
  return e.os_code() == ETIMEDOUT;
}

// Until the next frame's first byte (true), or the idle time-out or the end (false).
bool await_frame(nb_ipc::Conn& conn, ConnState& state, Broker& broker, ConnectionHub& hub) {
  const Deadline idle_end = Steady::now() + hub.limits.idle;
  bool paced = false;
  for (;;) {
    const auto now = Steady::now();
    if (now >= idle_end) return false;
    const auto due = broker.prompt_due(state);
    if (due && *due <= now) {
      broker.deliver_prompt(state);
      continue;
    }
    Deadline wake = due ? std::min(*due, idle_end) : idle_end;
    if (state.paced_until && *state.paced_until > now) {
      if (!paced) hub.count(&Counts::paced);
      paced = true;
      // A peer that leaves meanwhile (or the bridge stopping) ends the connection at once.
      if (nb_ipc::wait_ready(conn.native_handle(), POLLRDHUP, std::min(wake, *state.paced_until)))
        return false;
      continue;
    }
    state.paced_until.reset();
    if (conn.wait_readable(wake)) return true;
  }
}

// The whole frame's payload; nothing when the connection is to end.
std::optional<nb_base::SecretBytes> read_frame(nb_ipc::Conn& conn, ConnectionHub& hub) {
  const Deadline end = Steady::now() + hub.limits.frame;
  const auto failed = [&](const nb_ipc::IpcError& e) {
    if (timed_out(e)) hub.count(&Counts::frame_timeouts);
    return std::nullopt;
  };
  nb_ipc::FrameHeader header{};
  if (auto read = conn.read_exact(header, end); !read) return failed(read.error());
  const std::uint32_t n = nb_ipc::frame_length(header);
  if (n > kMaxFrame) return std::nullopt;
  // Grown as the bytes arrive: a length alone claims no memory.
  nb_base::SecretBytes payload;
  std::size_t filled = 0;
  while (filled < n) {
    if (filled == payload.size())
      payload.resize(std::min<std::size_t>(n, std::max(2 * filled, kFirstChunk)));
    auto got = conn.read(std::span(payload).subspan(filled), end);
    if (!got) return failed(got.error());
    if (*got == 0) return std::nullopt;
    if (filled == 0) hub.count(&Counts::frames_begun);
    filled += *got;
  }
  return payload;
}

// The reply's text; nothing when it would not fit in a frame.
std::optional<SecretString> answer(nb_base::SecretBytes payload, ConnState& state, Broker& broker,
                                   ConnectionHub& hub) {
  std::unique_lock gate(hub.large_frames, std::defer_lock);
  if (payload.size() > kSmallFrame) gate.lock();
  SecretString text;
  {
    auto frame =
        nb_base::json::parse({reinterpret_cast<const char*>(payload.data()), payload.size()});
    const Value reply = frame ? broker.handle_frame(state, *frame) : frame_error("bad_request");
    text = write_sorted(reply);
  }
  if (text.size() > kMaxFrame) return std::nullopt;
  return text;
}

}  // namespace

void serve(nb_ipc::Conn& conn, ConnState& state, Broker& broker, ConnectionHub& hub) {
  while (await_frame(conn, state, broker, hub)) {
    auto payload = read_frame(conn, hub);
    if (!payload) return;
    const auto text = answer(std::move(*payload), state, broker, hub);
    if (!text) return;
    const Deadline end = Steady::now() + hub.limits.send;
    const auto header = nb_ipc::frame_header(static_cast<std::uint32_t>(text->size()));
    auto sent = conn.write_all(header, end);
    if (sent) sent = conn.write_all(text->bytes(), end);
    if (!sent) {
      if (timed_out(sent.error())) hub.count(&Counts::send_timeouts);
      return;
    }
  }
}

}  // namespace nb_bridge
