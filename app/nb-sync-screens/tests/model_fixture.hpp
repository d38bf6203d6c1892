// The sync screens over a real application model: the model fixture's over the screen
// fixture's service on its server, the onboarding screens' model beside it for this device.
#pragma once

#include <memory>

#include <QTest>

#include "nb_app_test/model_fixture.hpp"
#include "nb_app_test/scripted_model.hpp"
#include "screen_fixture.hpp"

namespace nb_sync_screens {

class ModelFixture : public nb_app_test::ModelFixture, protected ServiceOnServer {
 protected:
  ModelFixture() {
    model = makeModel(vault);
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->started(); }));
    // What the onboarding screens' pending-approval content reads: this device's key.
    screenModel.fingerprint = nb_kit::fingerprint(*deviceKey);
    screenContext.model = &screenModel;
    screenContext.hostName = "test computer";
  }
  ~ModelFixture() override {
    // The screens refer to the model and hold the service.
    destroyWindows();
    // What a sign-in leaves running ends first: the sync it asked for, and the check of this
    // device's key, which reloads the key (off the main thread) when the service's differs.
    EXPECT_TRUE(QTest::qWaitFor([&] {
      if (model->sync().isSyncing()) return false;
      const auto held = run(memory->deviceKeyFingerprint());
      return !held || (model->deviceKey() && *held == nb_kit::fingerprint(*model->deviceKey()));
    }));
    model.reset();
    // The tasks the model left running end on the event loop before the test does.
    EXPECT_TRUE(QTest::qWaitFor([&] { return vault.use_count() == 1; }));
  }

  std::unique_ptr<nb_app::AppModel> model;
  nb_screens_test::ScriptedModel screenModel;
  nb_screens::ScreenContext screenContext;
};

}  // namespace nb_sync_screens
