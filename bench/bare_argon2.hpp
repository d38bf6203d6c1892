// The bare Argon2id derivation at a vault's cost: the reference under every unlock benchmark.
#pragma once

#include <argon2.h>
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "nb_proto/kdf_params.hpp"

namespace nb_bench {

inline void bare_argon2(const nb_proto::KdfParams& params, std::string_view password) {
  std::array<std::uint8_t, 32> out{};
  argon2id_hash_raw(params.t, params.m_kib, params.p, password.data(), password.size(),
                    params.salt.data(), params.salt.size(), out.data(), out.size());
  benchmark::DoNotOptimize(out);
}

}  // namespace nb_bench
