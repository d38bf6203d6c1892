// The sync screens' widget tests: the design fixture, and a sync controller over the in-memory
// service wrapped in a service the test steers.
#pragma once

#include <memory>

#include <QApplication>
#include <QTest>

#include <qcoro/qcorotask.h>

#include "nb_app_test/design_fixture.hpp"
#include "nb_kit_flows/sync_controller.hpp"
#include "nb_kit_memory/mock_sync_server.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_kit_test/controlled_vault.hpp"

namespace nb_sync_screens {

// The demonstration account in the in-memory service, on an in-memory server, behind a wrapper
// the test steers.
struct ServiceOnServer {
  std::shared_ptr<nb_kit_memory::MockSyncServer> server =
      nb_kit_memory::MockSyncServer::create("NB-SETUP-1");
  std::shared_ptr<nb_kit_memory::MockVaultService> memory =
      std::make_shared<nb_kit_memory::MockVaultService>(
          true, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), server);
  std::shared_ptr<nb_kit_test::ControlledVault> vault =
      std::make_shared<nb_kit_test::ControlledVault>(memory);
};

class ScreenFixture : public nb_app_test::DesignFixture, protected ServiceOnServer {
 protected:
  ScreenFixture() {
    sync = std::make_unique<nb_kit_flows::SyncController>(
        vault, defaults, std::chrono::seconds(2), std::chrono::seconds(900),
        [](nb_kit::SyncReport) -> nb_kit::Task<void> { co_return; }, scheduler,
        [this] { return now; });
  }

  // Unlocks the controller; its unlock sync runs to its end on the service's next answer.
  void unlock() {
    sync->vaultDidUnlock();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !sync->isSyncing(); }));
    settle();
  }

  std::shared_ptr<nb_kit::MemoryDefaults> defaults = std::make_shared<nb_kit::MemoryDefaults>();
  std::unique_ptr<nb_kit_flows::SyncController> sync;
};

}  // namespace nb_sync_screens
