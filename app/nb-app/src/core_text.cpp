#include "core_text.hpp"

namespace nb_app {

std::optional<nb_ffi::exported::Core> coreOf(nb_kit::VaultService&) {
  return std::nullopt;
}

nb_kit::VaultError vaultErrorOf(const nb_ffi::CoreError& error) {
  using E = nb_ffi::CoreError;
  using K = nb_kit::VaultError::Kind;
  return std::visit(
      [&]<class C>(const C& c) -> nb_kit::VaultError {
        if constexpr (std::is_same_v<C, E::Invalid>)
          return nb_kit::VaultError::invalid("invalid " + c.msg);
        else if constexpr (std::is_same_v<C, E::Internal>)
          return nb_kit::VaultError::invalid("internal error");
        else if constexpr (std::is_same_v<C, E::Network>)
          return nb_kit::VaultError(K::network);
        else if constexpr (std::is_same_v<C, E::Server>)
          return nb_kit::VaultError::server(c.status);
        else if constexpr (std::is_same_v<C, E::IntegrityAlarm>)
          return nb_kit::VaultError::integrityAlarm(c.vault_id, c.reason);
        else if constexpr (std::is_same_v<C, E::Locked>)
          return nb_kit::VaultError(K::locked);
        else if constexpr (std::is_same_v<C, E::NoAccount>)
          return nb_kit::VaultError(K::noAccount);
        else if constexpr (std::is_same_v<C, E::BadCredentials>)
          return nb_kit::VaultError(K::badCredentials);
        else if constexpr (std::is_same_v<C, E::NotFound>)
          return nb_kit::VaultError(K::notFound);
        else if constexpr (std::is_same_v<C, E::NotConfigured>)
          return nb_kit::VaultError(K::notConfigured);
        else if constexpr (std::is_same_v<C, E::NotAuthenticated>)
          return nb_kit::VaultError(K::notAuthenticated);
        else if constexpr (std::is_same_v<C, E::PendingApproval>)
          return nb_kit::VaultError(K::pendingApproval);
        else if constexpr (std::is_same_v<C, E::DeviceRevoked>)
          return nb_kit::VaultError(K::deviceRevoked);
        else
          return nb_kit::VaultError(K::pinMismatch);
      },
      error.value());
}

}  // namespace nb_app
