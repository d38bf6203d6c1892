// The core's records and errors in the kit's terms, and back. Records are moved field by field;
// instants are whole seconds in the core.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

#include "nb_ffi/exported.hpp"
#include "nb_kit/records.hpp"
#include "nb_kit/vault_service.hpp"
#include "nb_kit_core/core_errors.hpp"

namespace nb_kit_core {

using nb_kit::Result;
using nb_kit::VaultError;

// Seconds since 1970 as an instant; beyond what an instant holds, the nearest one it holds.
nb_kit::Date dateFromSeconds(std::int64_t seconds);
// Whole seconds since 1970, truncated toward zero.
std::int64_t secondsFromDate(nb_kit::Date date);

nb_kit::ItemKind toKit(nb_ffi::ItemKindDto kind);
nb_ffi::ItemKindDto toCore(nb_kit::ItemKind kind);
nb_kit::DevicePlatform toKit(nb_ffi::PlatformDto platform);
nb_ffi::PlatformDto toCore(nb_kit::DevicePlatform platform);
nb_kit::LoginOutcome toKit(nb_ffi::LoginResult result);
nb_ffi::ImportFormat toCore(nb_kit::ImportFormat format);
nb_ffi::ImportOptions toCore(nb_kit::DuplicateHandling duplicates);

nb_kit::ItemSummary toKit(nb_ffi::ItemSummary summary);  // signInWith is dropped
nb_kit::ItemDetail toKit(nb_ffi::ItemDto item);
nb_ffi::ItemDto toCore(nb_kit::ItemDetail item);
nb_kit::TotpCode toKit(nb_ffi::TotpCode code);
nb_kit::ServerInfo toKit(nb_ffi::ServerInfoDto info);
nb_kit::AccountDetails toKit(nb_ffi::AccountDetails details);
nb_kit::SyncReport toKit(nb_ffi::SyncReport report);
nb_kit::DeviceInfo toKit(nb_ffi::DeviceDto device);
nb_kit::SyncedTheme toKit(nb_ffi::AppThemeDto theme);
nb_kit::PasskeySummary toKit(nb_ffi::PasskeySummary passkey);
nb_kit::PasskeyRegistration toKit(nb_ffi::PasskeyRegistration registration);
nb_kit::PasskeyAssertion toKit(nb_ffi::PasskeyAssertion assertion);
nb_kit::ImportPreview toKit(nb_ffi::ImportPreview preview);
nb_kit::ImportReport toKit(nb_ffi::ImportReport report);
nb_kit::SetupInfo toKit(nb_ffi::SetupInfo setup);
nb_ffi::SetupInfo toCore(nb_kit::SetupInfo setup);
nb_kit::AddDevicePayload toKit(nb_ffi::AddDevicePayload payload);
nb_kit::JoinSession toKit(nb_ffi::JoinSession session);
nb_kit::JoinProgress toKit(nb_ffi::JoinProgress progress);
nb_kit::JoinConfirm toKit(nb_ffi::JoinConfirm confirm);

template <class T>
std::vector<decltype(toKit(std::declval<T>()))> toKit(std::vector<T> values) {
  std::vector<decltype(toKit(std::declval<T>()))> out;
  out.reserve(values.size());
  for (auto& v : values)
    out.push_back(toKit(std::move(v)));
  return out;
}

// The core's shared listing, each summary copied out of it.
inline std::vector<nb_kit::ItemSummary> toKit(const nb_ffi::ItemList& list) {
  std::vector<nb_kit::ItemSummary> out;
  out.reserve(list.size());
  for (const auto& summary : list)
    out.push_back(toKit(summary));
  return out;
}

// A value the kit and the core share the type of.
struct Same {
  template <class X>
  X operator()(X&& x) const {
    return std::forward<X>(x);
  }
};

// The outcome of a core call as the kit's result, its value converted by `convert`.
template <class U, class F = Same>
requires(!std::is_void_v<U>) auto lift(nb_ffi::Outcome<U> outcome, InvalidText text, F convert = {})
    -> Result<std::invoke_result_t<F&, U&&>> {
  if (!outcome) return std::unexpected(vaultError(outcome.error()));
  if (!*outcome) return std::unexpected(vaultError(outcome->error(), text));
  return convert(std::move(**outcome));
}

inline Result<void> lift(nb_ffi::Outcome<void> outcome, InvalidText text) {
  if (!outcome) return std::unexpected(vaultError(outcome.error()));
  if (!*outcome) return std::unexpected(vaultError(outcome->error(), text));
  return {};
}

}  // namespace nb_kit_core
