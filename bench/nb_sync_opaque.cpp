// The client's OPAQUE work per login and per registration: a few group operations and hashes,
// no key stretching (that cost is paid before, in the key derivation).
#include <benchmark/benchmark.h>

#include <vector>

#include "nb_sync/opaque.hpp"

namespace {

namespace opaque = nb_sync::opaque;

const std::vector<std::uint8_t> kPassword(32, 0x42);
const std::vector<std::uint8_t> kCredential{'a', 'c', 'c', 't'};

void BM_ClientLogin(benchmark::State& state) {
  auto keys = opaque::generate_server_keys();
  auto start = opaque::registration_start(kPassword).value();
  auto response = opaque::create_registration_response(keys, start.request, kCredential).value();
  auto record = std::move(start).finish(kPassword, response).value();
  for (auto _ : state) {
    auto login = opaque::login_start(kPassword).value();
    state.PauseTiming();  // the server's half is not the client's cost
    auto ke2 = opaque::generate_ke2(keys, record, kCredential, login.ke1).value().ke2;
    state.ResumeTiming();
    benchmark::DoNotOptimize(std::move(login).finish(kPassword, ke2));
  }
}
BENCHMARK(BM_ClientLogin);

void BM_ClientRegistration(benchmark::State& state) {
  auto keys = opaque::generate_server_keys();
  for (auto _ : state) {
    auto start = opaque::registration_start(kPassword).value();
    state.PauseTiming();
    auto response = opaque::create_registration_response(keys, start.request, kCredential).value();
    state.ResumeTiming();
    benchmark::DoNotOptimize(std::move(start).finish(kPassword, response));
  }
}
BENCHMARK(BM_ClientRegistration);

}  // namespace
