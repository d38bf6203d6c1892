// Start-up: the display check, the backup folders of an interrupted export removed from the
// runtime folder while everything else there stays, Qt's font database filled on a thread, and
// the application's style.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <QApplication>
#include <QFontDatabase>
#include <QMenuBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QToolButton>

#include "nb_shell/start_up.hpp"

namespace nb_shell {
namespace {

namespace fs = std::filesystem;

// Checks the start-up functions one by one, giving each a controlled setting: a map in place of
// the environment, or a temporary runtime folder. Some of what they touch belongs to the whole
// process, namely the environment, the font database and the loaded plugins. A test therefore
// restores what it changed, or skips when an earlier one has already spoiled its starting point.
TEST(StartUp, ADisplayIsNeeded) {
  struct Case {
    std::map<std::string, std::string> environment;
    bool problem;
  };
  // A variable set to an empty string counts as unset, so the second case is a problem just like
  // the first.
  const Case cases[] = {
      {{}, true},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, true},
      {{{"DISPLAY", ":0"}}, false},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, false},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, false},
  };
  for (const auto& c : cases) {
    // Answers like getenv, with null for a missing name. The returned pointer stays valid because
    // the map outlives the call.
    const auto problem = displayProblem([&](const char* name) -> const char* {
      auto it = c.environment.find(name);
      return it == c.environment.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(problem.has_value(), c.problem);
    if (problem) {
      EXPECT_NE(problem->find("xvfb-run nimbrale"), std::string::npos);
    }
  }
}

TEST(StartUp, RemovesTheFoldersAnInterruptedExportLeft) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  const fs::path dir = runtime.path().toStdString();
  ::chmod(dir.c_str(), 0700);
  fs::create_directory(dir / "nimbrale-export-Ab12Cd");
  // The folder is not empty, so removing it has to be recursive.
  std::ofstream(dir / "nimbrale-export-Ab12Cd" / "Nimbrale 2026-12-27.nbex") << "sealed";
  fs::create_directory(dir / "other-folder");
  std::ofstream(dir / "nmh.sock.lock") << "";
  const char* before = std::getenv("XDG_RUNTIME_DIR");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string kept = before ? before : "";
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  // Counts folders, not the files in them. A failed EXPECT carries on, so the variable is still
  // restored below.
  EXPECT_EQ(removeExportLeftovers(), 1);
  // A variable that was unset is unset again, not left as an empty string.
  if (before) {
    ::setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  EXPECT_FALSE(fs::exists(dir / "nimbrale-export-Ab12Cd"));
  EXPECT_TRUE(fs::exists(dir / "other-folder"));
  EXPECT_TRUE(fs::exists(dir / "nmh.sock.lock"));
}

TEST(StartUp, TheFontDatabaseFilledOnAThreadHoldsTheDesignSystemsFaces) {
  auto filling = fillFontDatabase();
  // The main thread may ask meanwhile: it waits for the one filling.
  const QStringList families = QFontDatabase::families();
  filling.wait();
  // A list taken while the thread was still filling would be shorter than this one, so equality
  // shows that the earlier call waited.
  EXPECT_EQ(QFontDatabase::families(), families);
  for (const char* family : {"Inter", "Inter Display", "JetBrains Mono"})
    EXPECT_TRUE(families.contains(family)) << family;
}

// True once an image-format plugin is loaded into this process.
bool imagePluginLoaded() {
  // Linux lists the files mapped into the process here, and a loaded plugin appears with its path.
  // If the file cannot be opened, the loop never runs and the answer is false.
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("/imageformats/") != std::string::npos) return true;
  return false;
}

TEST(StartUp, TheMenuBarsExtensionIconIsReadWhenFirstDrawnAndIsFusions) {
  if (imagePluginLoaded()) GTEST_SKIP() << "an earlier test of this process read an image";
  // Must come before the menu bar is made, because the bar takes its extension icon from the style
  // during construction.
  prepareApplication(*qApp);
  QMenuBar bar;
  // Reading the icon when the bar was made loaded every image-format plugin.
  EXPECT_FALSE(imagePluginLoaded());
  // This is the object name Qt itself gives the button.
  auto* extension = bar.findChild<QToolButton*>("qt_menubar_ext_button");
  ASSERT_NE(extension, nullptr);
  // Fusion is asked only after the plugin check above, since reading its icon may itself load a
  // plugin.
  std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
  const QIcon want = fusion->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
  const QIcon got = extension->icon();
  EXPECT_FALSE(got.isNull());
  EXPECT_EQ(got.availableSizes(), want.availableSizes());
  // QIcon has no equality operator, so the icons are compared by their pixels, at two sizes and in
  // both normal and disabled mode.
  for (const QSize size : {QSize(16, 16), QSize(32, 32)}) {
    EXPECT_EQ(got.actualSize(size), want.actualSize(size));
    EXPECT_EQ(got.pixmap(size).toImage(), want.pixmap(size).toImage());
    EXPECT_EQ(got.pixmap(size, QIcon::Disabled).toImage(),
              want.pixmap(size, QIcon::Disabled).toImage());
  }
}

}  // namespace
}  // namespace nb_shell
