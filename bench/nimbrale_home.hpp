// A home of nimbrale's own for the whole-program benchmarks: its vault, settings, runtime
// directory and browser socket in a temporary directory, no keyring (the session bus is one that
// does not exist), drawn on X11.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "nb_kit_core/bootstrap.hpp"
#include "nb_test/temp_dir.hpp"

namespace nb_bench {

class NimbraleHome {
 public:
  std::vector<std::string> env() const {
    return {"XDG_DATA_HOME=" + (dir / "data").string(),
            "XDG_CONFIG_HOME=" + (dir / "config").string(),
            "XDG_RUNTIME_DIR=" + dir.path().string(),
            "NIMBRALE_IPC_DIR=" + (dir / "ipc").string(),
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string(),
            "QT_QPA_PLATFORM=xcb"};
  }
  // Where a nimbrale installed in `programDir` opens its vault; the folders are made.
  std::filesystem::path vaultFile(const std::filesystem::path& programDir) const {
    const auto places =
        nb_kit_core::bootstrap::locate({(dir / "data").string(), (dir / "config").string(),
                                        dir.path().string(), programDir.string()});
    std::filesystem::create_directories(*places.container / "Vault");
    return *places.container / "Vault" / "vault.sqlite";
  }

  nb_test::TempDir dir;
};

}  // namespace nb_bench
