#include "nb_crypto/argon2id.hpp"

#include <argon2.h>

#include <algorithm>
#include <thread>

namespace nb_crypto {

std::expected<void, CryptoError> argon2id(std::span<std::uint8_t> out,
                                          std::span<const std::uint8_t> password,
                                          std::span<const std::uint8_t> salt, std::uint32_t m_kib,
                                          std::uint32_t t, std::uint32_t p,
                                          std::span<const std::uint8_t> secret,
                                          std::span<const std::uint8_t> ad) {
  // The lanes are part of the result, the threads are not: a server-given lane count must not
  // start thousands of threads.
  for (std::size_t size : {out.size(), password.size(), salt.size(), secret.size(), ad.size()})
    if (size > ARGON2_MAX_PWD_LENGTH) return std::unexpected(CryptoError::Kdf);
  const std::uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  // libargon2 takes non-const pointers but only reads these buffers (no clearing flags set).
  ctx.pwd = const_cast<std::uint8_t*>(password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.secret = const_cast<std::uint8_t*>(secret.data());
  ctx.secretlen = static_cast<std::uint32_t>(secret.size());
  ctx.ad = const_cast<std::uint8_t*>(ad.data());
  ctx.adlen = static_cast<std::uint32_t>(ad.size());
  ctx.t_cost = t;
  ctx.m_cost = m_kib;
  ctx.lanes = p;
  ctx.threads = std::min(p, cores);
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  if (ctx.threads == 0) ctx.threads = 1;  // p 0 is refused through lanes
  if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) return std::unexpected(CryptoError::Kdf);
  return {};
}

}  // namespace nb_crypto
