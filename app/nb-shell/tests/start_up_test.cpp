// Start-up: the display check, and the backup folders of an interrupted export removed from the
// runtime folder while everything else there stays.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <QTemporaryDir>

#include "nb_shell/start_up.hpp"

namespace nb_shell {
namespace {

namespace fs = std::filesystem;

TEST(StartUp, ADisplayIsNeeded) {
  struct Case {
    std::map<std::string, std::string> environment;
    bool problem;
  };
  const Case cases[] = {
      {{}, true},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, true},
      {{{"DISPLAY", ":0"}}, false},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, false},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, false},
  };
  for (const auto& c : cases) {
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
  std::ofstream(dir / "nimbrale-export-Ab12Cd" / "Nimbrale 2026-12-27.nbex") << "sealed";
  fs::create_directory(dir / "other-folder");
  std::ofstream(dir / "nmh.sock.lock") << "";
  const char* before = std::getenv("XDG_RUNTIME_DIR");
  const std::string kept = before ? before : "";
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  EXPECT_EQ(removeExportLeftovers(), 1);
  if (before) {
    ::setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  EXPECT_FALSE(fs::exists(dir / "nimbrale-export-Ab12Cd"));
  EXPECT_TRUE(fs::exists(dir / "other-folder"));
  EXPECT_TRUE(fs::exists(dir / "nmh.sock.lock"));
}

}  // namespace
}  // namespace nb_shell
