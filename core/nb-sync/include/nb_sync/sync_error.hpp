// The one error type of the sync module: the server client, the transport, the authentication
// and onboarding protocols and the sync engine all fail with a SyncError.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "nb_base/case_error.hpp"
#include "nb_base/uuid.hpp"
#include "nb_store/store.hpp"

namespace nb_sync {

// The cases of SyncError; they are named through it (`SyncError::Network`).
struct SyncErrorCases {
  struct Network : nb_base::Message<Network> {};
  struct PinMismatch : nb_base::Bare<PinMismatch> {};
  struct Config : nb_base::Message<Config> {};
  struct Server {
    std::uint16_t status = 0;
    std::string code;
    std::string message;
    friend bool operator==(const Server&, const Server&) = default;
  };
  struct Protocol : nb_base::Message<Protocol> {};
  struct IntegrityAlarm {
    nb_base::Uuid vault_id;
    std::string reason;
    friend bool operator==(const IntegrityAlarm&, const IntegrityAlarm&) = default;
  };
  struct NotLoggedIn : nb_base::Bare<NotLoggedIn> {};
  struct BadCredentials : nb_base::Bare<BadCredentials> {};
  struct DeviceRevoked : nb_base::Bare<DeviceRevoked> {};
  struct Auth : nb_base::Message<Auth> {};
  struct DeviceSigner : nb_base::Message<DeviceSigner> {};
  struct Store : nb_base::Message<Store> {};
  struct Crypto : nb_base::Message<Crypto> {};
  struct NotFound : nb_base::Bare<NotFound> {};
  struct RevisionConflict : nb_base::Bare<RevisionConflict> {};
  struct VersionConflict : nb_base::Bare<VersionConflict> {};

  // The cases in their fixed order; SyncError::index() gives the position.
  using Case = std::variant<Network, PinMismatch, Config, Server, Protocol, IntegrityAlarm,
                            NotLoggedIn, BadCredentials, DeviceRevoked, Auth, DeviceSigner, Store,
                            Crypto, NotFound, RevisionConflict, VersionConflict>;
};

class SyncError : public nb_base::CaseError<SyncErrorCases> {
 public:
  using CaseError::CaseError;
  // A failure of the local store: Store with the store error's display text.
  explicit SyncError(const nb_store::StoreError& e) : CaseError(Store{e.text()}) {}

  // The display text, e.g. "server returned 500 internal: boom".
  std::string to_string() const;
};

}  // namespace nb_sync
