// What the shell's tests share: the windows' model fixture (the design environment, in-memory
// key stores and defaults, no buses) with the application model over the in-memory service: no
// account, or the demonstration account unlocked.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include <QCoreApplication>

#include "nb_app/app_model.hpp"
#include "nb_app_test/model_fixture.hpp"
#include "nb_design/appearance.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_shell/program.hpp"

namespace nb_shell_test {

using nb_app_test::until;

// In-memory settings and scene storage, no system authentication, portal or file dialogs.
inline nb_shell::ProgramParts testParts(std::shared_ptr<nb_kit::Defaults> shared) {
  nb_shell::ProgramParts parts;
  parts.sharedDefaults = std::move(shared);
  parts.hostName = "test computer";
  parts.platform = nb_design::palette(nb_design::NBColorTheme::spruce, nb_design::Scheme::light);
  parts.scene = std::make_shared<nb_kit::MemoryDefaults>();
  return parts;
}

class ShellFixture : public nb_app_test::ModelFixture {
 protected:
  ~ShellFixture() override {
    destroyWindows();
    model.reset();
    EXPECT_TRUE(until([&] { return !service || service.use_count() == 1; }))
        << "a task of the model never ended";
  }
  nb_app::AppModel& make(bool seeded) {
    service = std::make_shared<nb_kit_memory::MockVaultService>(seeded, localKeys, nullptr);
    model = makeModel(service);
    EXPECT_TRUE(until([&] { return model->started(); }));
    return *model;
  }

  std::shared_ptr<nb_kit::InMemoryLocalKeyStore> localKeys =
      std::make_shared<nb_kit::InMemoryLocalKeyStore>();
  std::shared_ptr<nb_kit_memory::MockVaultService> service;
  std::unique_ptr<nb_app::AppModel> model;
};

}  // namespace nb_shell_test
