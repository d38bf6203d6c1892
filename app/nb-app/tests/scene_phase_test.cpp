#include "nb_app/scene_phase.hpp"

#include <gtest/gtest.h>

#include <QWidget>

#include "nb_app_test/scripted_prompter.hpp"

namespace nb_app {
namespace {

TEST(ScenePhase, TheFirstPhaseIsNotReportedLaterChangesAre) {
  QWidget window;
  std::vector<ScenePhase> reported;
  ScenePhaseWatcher watcher(&window, [&](ScenePhase p) { reported.push_back(p); });
  EXPECT_FALSE(watcher.phase());  // not shown yet: no phase at all

  // Shown, the window first is inactive, then active once the system activates it: only that
  // change is reported.
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  ASSERT_TRUE(test::waitFor([&] { return watcher.phase() == ScenePhase::active; }));
  EXPECT_TRUE(reported.empty() || reported == std::vector{ScenePhase::active});

  reported.clear();
  window.hide();
  ASSERT_TRUE(test::waitFor([&] { return !reported.empty(); }));
  EXPECT_EQ(reported, std::vector{ScenePhase::background});

  reported.clear();
  window.show();
  ASSERT_TRUE(test::waitFor([&] { return watcher.phase() == ScenePhase::active; }));
  EXPECT_NE(reported.at(0), ScenePhase::background);
}

}  // namespace
}  // namespace nb_app
