// What the native-messaging host adds to a browser request: one frame of a fill's size through
// the host process to the per-user socket and back, against the same frame sent straight over
// the socket to the same peer (the reference). The bridge and the vault behind the socket are
// a test peer that echoes, so the difference is the host's hop alone.
#include <benchmark/benchmark.h>

#include <string>

#include "frame_peer.hpp"
#include "host_process.hpp"
#include "nb_test/temp_dir.hpp"

namespace {

// A sealed "msg" frame the size of a fill request.
const std::string kRequest = R"({"c":")" + std::string(400, 'A') + R"(","n":7,"t":"msg"})";

void BM_HostRoundTrip(benchmark::State& state) {
  nb_test::TempDir tmp;
  nb_test::FramePeer peer(tmp / "ipc", nb_test::FramePeer::introduced(nb_test::FramePeer::echo()));
  nb_test::HostProcess host(
      {.args = {"chrome-extension://abc/"}, .env = {"NIMBRALE_IPC_DIR=" + (tmp / "ipc").string()}});
  if (host.ask(kRequest) != kRequest) state.SkipWithError("the host did not relay");
  for (auto _ : state) {
    auto reply = host.ask(kRequest);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_HostRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_SocketRoundTrip(benchmark::State& state) {
  nb_test::TempDir tmp;
  nb_test::FramePeer peer(tmp / "ipc", nb_test::FramePeer::echo());
  auto conn = nb_ipc::connect_in(tmp / "ipc");
  if (!conn) return state.SkipWithError(conn.error().text().c_str());
  const std::string out = nb_ipc::framed(kRequest);
  std::string in(out.size(), '\0');
  for (auto _ : state) {
    auto* p = reinterpret_cast<std::uint8_t*>(in.data());
    if (!conn->write_all({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()}) ||
        !conn->read_exact({p, in.size()})) {
      state.SkipWithError("the peer did not answer");
      break;
    }
  }
}
BENCHMARK(BM_SocketRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
