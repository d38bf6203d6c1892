// The VaultService conformance suite over the in-memory service and server.
#include "conformance.hpp"

#include "nb_kit_memory/gate.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "test_support.hpp"

namespace nb_kit_memory {
namespace {

// Lets the suite stop a server operation midway without knowing about Gate: it waits until the
// operation arrives, then lets it go on.
class GateHold final : public nb_kit_conformance::Hold {
 public:
  explicit GateHold(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  QCoro::Task<> reached() override { return gate_->reached(); }
  void release() override { gate_->open(); }

 private:
  // Shared, so the gate stays alive for as long as this hold does, whatever the server does with
  // its own reference.
  std::shared_ptr<Gate> gate_;
};

// One self-contained setting for a test: two services that meet only through a common server.
class MemoryWorld final : public nb_kit_conformance::World {
 public:
  nb_kit::VaultService& first() override { return first_; }
  nb_kit::VaultService& second() override { return second_; }
  nb_kit::InMemoryLocalKeyStore& firstKeys() override { return *firstKeys_; }
  std::string serverURL() override { return "https://sync.example.test"; }
  std::string setupToken() override { return server_->setupToken(); }
  std::shared_ptr<nb_kit::DeviceKey> newDeviceKey() override {
    return std::make_shared<test::TestDeviceKey>();
  }
  std::unique_ptr<nb_kit_conformance::Hold> holdNextSync() override {
    // The gate is set when this is called, so a test must take the hold before it starts the sync;
    // the sync then stops at its pull.
    return std::make_unique<GateHold>(server_->hold(MockSyncServer::Operation::pull));
  }
  std::unique_ptr<nb_kit_conformance::Hold> holdNextJoinPoll() override {
    return std::make_unique<GateHold>(server_->hold(MockSyncServer::Operation::pollJoin));
  }

 private:
  // Members are built in declaration order, and both services take the server, so it has to stay
  // above them, as does the first key store.
  std::shared_ptr<MockSyncServer> server_ = MockSyncServer::create("setup-token");
  std::shared_ptr<nb_kit::InMemoryLocalKeyStore> firstKeys_ =
      std::make_shared<nb_kit::InMemoryLocalKeyStore>();
  MockVaultService first_{false, firstKeys_, server_};
  // Has a key store of its own, so a biometric key saved by the first service is not visible here.
  MockVaultService second_{false, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), server_};
};

using nb_kit_conformance::VaultServiceConformance;
// Each call of make builds a fresh world, so no account or server state carries over between
// worlds. The expectations tell the suite where this service's behaviour is its own, such as
// matching exact hosts only and giving codes for any secret.
INSTANTIATE_TEST_SUITE_P(
    InMemory, VaultServiceConformance,
    testing::Values(nb_kit_conformance::Target{
        .name = "memory",
        .make = [] { return std::make_unique<MemoryWorld>(); },
        .expect = {.shortPasswordMessage = "master password must be at least 10 characters",
                   .subdomainMatches = false,
                   .totpRefusesBadSecret = false,
                   .spkiPinRefusesNonCertificate = false,
                   .staleKeyDropped = false,
                   .joinCancelledMessage = "join was cancelled"}}),
    nb_kit_conformance::targetName);

}  // namespace
}  // namespace nb_kit_memory
