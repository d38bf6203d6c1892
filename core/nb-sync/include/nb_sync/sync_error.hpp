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
  struct Network {
    std::string message;
    friend bool operator==(const Network&, const Network&) = default;
  };
  struct PinMismatch {
    friend bool operator==(const PinMismatch&, const PinMismatch&) = default;
  };
  struct Config {
    std::string message;
    friend bool operator==(const Config&, const Config&) = default;
  };
  struct Server {
    std::uint16_t status = 0;
    std::string code;
    std::string message;
    friend bool operator==(const Server&, const Server&) = default;
  };
  struct Protocol {
    std::string message;
    friend bool operator==(const Protocol&, const Protocol&) = default;
  };
  struct IntegrityAlarm {
    nb_base::Uuid vault_id;
    std::string reason;
    friend bool operator==(const IntegrityAlarm&, const IntegrityAlarm&) = default;
  };
  struct NotLoggedIn {
    friend bool operator==(const NotLoggedIn&, const NotLoggedIn&) = default;
  };
  struct BadCredentials {
    friend bool operator==(const BadCredentials&, const BadCredentials&) = default;
  };
  struct DeviceRevoked {
    friend bool operator==(const DeviceRevoked&, const DeviceRevoked&) = default;
  };
  struct Auth {
    std::string message;
    friend bool operator==(const Auth&, const Auth&) = default;
  };
  struct DeviceSigner {
    std::string message;
    friend bool operator==(const DeviceSigner&, const DeviceSigner&) = default;
  };
  struct Store {
    std::string message;
    friend bool operator==(const Store&, const Store&) = default;
  };
  struct Crypto {
    std::string message;
    friend bool operator==(const Crypto&, const Crypto&) = default;
  };
  struct NotFound {
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  struct RevisionConflict {
    friend bool operator==(const RevisionConflict&, const RevisionConflict&) = default;
  };
  struct VersionConflict {
    friend bool operator==(const VersionConflict&, const VersionConflict&) = default;
  };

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
